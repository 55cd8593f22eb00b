// The commands drive whatever session is current, not the audio engine: a
// stand-in session (as the video player will be) answers seeks, volume,
// tempo keys, the status bar, the info keys, chapter moves and recording,
// while the engine has nothing open.
#include "playback/media_session.h"

#include "playback/chapters.h"
#include "playback/effects.h"
#include "playback/info_commands.h"
#include "playback/media_controls.h"
#include "playback/recording.h"
#include "playback/seeking.h"
#include "playback/status_text.h"
#include "playback/volume.h"
#include "playback_env.h"
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace playbacktest;
using playback::MediaFormat;
using playback::PlayState;
using playback::TagField;
using Said = std::vector<std::string>;

// A session that keeps a timeline and tags in fields and writes down what
// it was asked to do.
class StandInSession final : public playback::MediaSession {
public:
    bool open = true, isBusy = false, isLive = false;
    PlayState state = PlayState::Playing;
    bool picture = false;
    double at = 40, duration = 200;
    std::map<TagField, std::string> tags;
    std::string song, station;
    MediaFormat played{48000, 2}, decoded{44100, 2};
    float kbps = 0;
    bool vbr = false;

    std::vector<std::string> calls;

    bool isOpen() const override { return open; }
    bool busy() const override { return isBusy; }
    bool live() const override { return isLive; }
    PlayState playState() const override { return open ? state : PlayState::None; }
    bool showsPicture() const override { return open && picture; }
    void holdPaused() override { calls.push_back("holdPaused"); }
    double position() const override { return open ? at : 0; }
    double length() const override { return open ? duration : 0; }
    bool hasTimeline() const override { return open; }
    bool seekBy(double s) override { return move(at + s, "seekBy " + num(s)); }
    bool seekTo(double s) override { return move(s, "seekTo " + num(s)); }
    void applyVolume(float v, bool muted) override {
        calls.push_back("volume " + num(v) + (muted ? " muted" : ""));
    }
    void applyTempo(float v) override { calls.push_back("tempo " + num(v)); }
    void applyPitch(float v) override { calls.push_back("pitch " + num(v)); }
    void applyRate(float v) override { calls.push_back("rate " + num(v)); }
    std::string tag(TagField f) const override {
        auto it = tags.find(f);
        return open && it != tags.end() ? it->second : std::string();
    }
    std::string streamTitle() const override { return song; }
    std::string stationName() const override { return station; }
    bool playedFormat(MediaFormat& out) const override { return give(played, out); }
    bool decodedFormat(MediaFormat& out) const override { return give(decoded, out); }
    float bitrate(bool) const override { return kbps; }
    bool variableBitrate() const override { return vbr; }
    int bitrateAtOpen() const override { return 0; }
    int announcedBitrate() const override { return 0; }
    double statedLength() const override { return 0; }
    // Like a video: nothing the layer could record or put effects on.
    al::Handle heardStream() const override { return 0; }

private:
    static std::string num(double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return b;
    }
    bool move(double to, std::string call) {
        calls.push_back(std::move(call));
        if (!open || isLive) return false;
        at = std::clamp(to, 0.0, duration);
        return true;
    }
    bool give(const MediaFormat& f, MediaFormat& out) const {
        if (!open) return false;
        out = f;
        return true;
    }
};

class MediaSessionTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        chapters().clear();
        setMuted(false);
        appSettings().volume = 0.5f;
        playback::useSession(&session_);
    }
    void TearDown() override {
        playback::useSession(nullptr);
        chapters().clear();
        setMuted(false);
        PlaybackTest::TearDown();
    }
    // What the session was asked since the last call.
    std::vector<std::string> calls() {
        std::vector<std::string> out = std::move(session_.calls);
        session_.calls.clear();
        return out;
    }

    StandInSession session_;
};

TEST_F(MediaSessionTest, TheCurrentSessionIsTheAudioEngineUnlessAnotherIsInstalled) {
    EXPECT_EQ(&playback::currentSession(), &session_);
    playback::useSession(nullptr);
    EXPECT_EQ(&playback::currentSession(), &playback::audioSession());
    // With nothing open the audio side answers "not known" throughout.
    const playback::MediaSession& audio = playback::audioSession();
    EXPECT_FALSE(audio.isOpen());
    EXPECT_EQ(audio.playState(), PlayState::None);
    EXPECT_EQ(audio.length(), 0.0);
    EXPECT_EQ(audio.tag(TagField::Title), "");
    EXPECT_EQ(audio.heardStream(), 0u);
}

TEST_F(MediaSessionTest, SeekKeysAndJumpToTimeMoveTheSessionsTimeline) {
    appSettings().seekEnabled.fill(false);
    appSettings().seekEnabled[1] = true;  // 5 seconds
    appSettings().currentSeek = 1;
    seekStep(+1);
    seekStep(-1);
    seekStep(-1);
    EXPECT_EQ(calls(), (Said{"seekBy 5", "seekBy -5", "seekBy -5"}));
    EXPECT_DOUBLE_EQ(session_.at, 35);

    jumpToTime("1:30");
    jumpToTime("4:00");  // past the 3:20 of the media: refused, with its length
    EXPECT_EQ(calls(), (Said{"seekTo 90"}));
    EXPECT_EQ(spoken(), (Said{"Past the end of the track, 3:20"}));

    // While it opens, relative seeks wait; a live session refuses them.
    session_.isBusy = true;
    seekBy(5);
    EXPECT_EQ(calls(), Said{});
    session_.isBusy = false;
    session_.isLive = true;
    seekBy(5);
    EXPECT_DOUBLE_EQ(session_.at, 90);
    EXPECT_EQ(playback::engine().output(), 0u);  // the engine had nothing open throughout
}

TEST_F(MediaSessionTest, ChapterMovesUseTheSessionsPosition) {
    chapters() = {{0, "Intro"}, {60, "Middle"}, {120, "End"}};
    session_.at = 70;
    EXPECT_TRUE(nextChapter());
    EXPECT_EQ(calls(), (Said{"seekTo 120"}));
    EXPECT_EQ(spoken(), (Said{"Chapter 3: End"}));
    session_.at = 122;
    EXPECT_TRUE(previousChapter());  // within 3 s of its start: the one before
    EXPECT_EQ(calls(), (Said{"seekTo 60"}));
    EXPECT_EQ(spoken(), (Said{"Chapter 2: Middle"}));
    session_.open = false;
    EXPECT_FALSE(nextChapter());
    EXPECT_EQ(calls(), Said{});
}

TEST_F(MediaSessionTest, VolumeMuteAndTheTempoKeysReachTheSession) {
    appSettings().speakVolume = true;
    setVolume(0.25f);
    EXPECT_EQ(spoken(), (Said{"Volume 25%"}));
    toggleMute();
    EXPECT_EQ(spoken(), (Said{"Muted"}));
    toggleMute();
    setEffectParameter(1, 3);     // pitch
    setEffectParameter(2, 20);    // tempo
    setEffectParameter(3, 1.5f);  // rate
    EXPECT_EQ(calls(), (Said{"volume 0.25", "volume 0.25 muted", "volume 0.25", "pitch 3", "tempo 20", "rate 1.5"}));
}

TEST_F(MediaSessionTest, StatusTextsComeFromTheSession) {
    session_.at = 65;
    session_.state = PlayState::Paused;
    session_.kbps = 128;
    session_.vbr = true;
    session_.song = "Someone - A Song";
    EXPECT_EQ(statusTexts(), (std::array<std::string, 3>{"1:05 / 3:20", "Vol: 50%", "Paused | ~128 kbps VBR | Someone - A Song"}));

    // A video: its state and that a picture shows, no bitrate of its own.
    session_.kbps = 0;
    session_.song.clear();
    session_.picture = true;
    session_.state = PlayState::Playing;
    EXPECT_EQ(statusTexts()[2], "Playing | Video");

    session_.open = false;
    EXPECT_EQ(statusTexts(), (std::array<std::string, 3>{"--:-- / --:--", "Vol: 50%", ""}));
}

TEST_F(MediaSessionTest, InfoKeysAndTheTagDialogReadTheSession) {
    appSettings().showTitleInWindow = true;
    setPlaylist({"/music/song.mkv"}, 0);
    session_.tags = {{TagField::Title, "A Song"}, {TagField::Artist, "Someone"}, {TagField::Year, "1999"}};
    session_.station = "Radio Somewhere";
    session_.kbps = 128;
    const struct {
        int command;
        const char* said;
    } spokenCases[] = {
        {CmdSpeakTitle, "Someone - A Song"},
        {CmdSpeakArtist, "Artist: Someone"},
        {CmdSpeakAlbum, "Station: Radio Somewhere"},
        {CmdSpeakYear, "Year: 1999"},
        {CmdSpeakGenre, "No genre"},
        {CmdSpeakFormat, "128 kbps, 48000 Hz, stereo"},
        {CmdSpeakDuration, "Duration: 3 minutes, 20 seconds"},
        {CmdSpeakFileName, "Filename: song.mkv"},
    };
    for (const auto& c : spokenCases) EXPECT_EQ(spokenInfo(c.command), c.said) << c.command;
    EXPECT_EQ(timeInfo(CmdSpeakRemaining), "2:40");
    EXPECT_EQ(tagDialogValue(CmdTagBitrate).value, "128 kbps, 44100 Hz, Stereo");  // as decoded
    EXPECT_EQ(tagDialogValue(CmdTagDuration).value, "3:20");
    EXPECT_EQ(windowTitle(), "Voxtrellian - Someone - A Song");

    session_.song = "Live Song";  // a stream's current song is said first
    EXPECT_EQ(spokenInfo(CmdSpeakNowPlaying), "Live Song");
    EXPECT_EQ(tagDialogValue(CmdTagTitle).value, "Someone - A Song");

    session_.open = false;
    EXPECT_EQ(spokenInfo(CmdSpeakTitle), "Nothing playing");
    EXPECT_EQ(spokenInfo(CmdSpeakFormat), "Nothing playing");
    EXPECT_EQ(timeInfo(CmdSpeakElapsed), "");
}

TEST_F(MediaSessionTest, ASessionWithoutALayerStreamHasNothingToRecord) {
    appSettings().recordingPath = dir_ + "/recordings";
    toggleRecording();
    EXPECT_FALSE(isRecording());
    EXPECT_EQ(spoken(), (Said{"Nothing to record"}));
}

// What the desktop's media controls are told follows the session and the
// playlist entry, with the entry's source and name filling in for tags.
TEST_F(MediaSessionTest, MediaControlsDescribeTheSessionAndItsEntry) {
    using mpris::Status;
    playlist().assign({"/music/first.mkv", "/music/second.ogg", "http://user:secret@radio.example/live"}, 0);
    playlist().setSourceTitle("/music/second.ogg", {"Episode 4", "The Feed"});
    session_.tags = {{TagField::Title, "A Song"}, {TagField::Artist, "Someone"}, {TagField::Album, "Record"}};

    mpris::PlayerState s = playback::mediaControlsState();
    EXPECT_EQ(s.status, Status::Playing);
    EXPECT_EQ(s.title, "A Song");
    EXPECT_EQ(s.artists, (std::vector<std::string>{"Someone"}));
    EXPECT_EQ(s.album, "Record");
    EXPECT_EQ(s.location, "/music/first.mkv");
    EXPECT_EQ(s.lengthUs, 200'000'000);
    EXPECT_FLOAT_EQ(float(s.volume), 0.5f);
    EXPECT_TRUE(s.canPlay && s.canPause && s.canSeek && s.canGoNext && s.canGoPrevious);
    const std::string first = s.trackId;
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(playback::mediaControlsState().trackId, first) << "the same track keeps its id";

    // No tags: the title the entry's source gave, with its artist.
    session_.tags.clear();
    session_.state = PlayState::Paused;
    playlist().setCurrent(1);
    s = playback::mediaControlsState();
    EXPECT_EQ(s.status, Status::Paused);
    EXPECT_EQ(s.title, "Episode 4");
    EXPECT_EQ(s.artists, (std::vector<std::string>{"The Feed"}));
    EXPECT_NE(s.trackId, first);

    // A station: its song and name, no length, no seeking or pausing, and
    // the address without its password (the whole session can read it).
    playlist().setCurrent(2);
    session_.isLive = true;
    session_.state = PlayState::Playing;
    session_.song = "Artist - Live Song";
    session_.station = "Radio Example";
    s = playback::mediaControlsState();
    EXPECT_EQ(s.title, "Artist - Live Song");
    EXPECT_EQ(s.album, "Radio Example");
    EXPECT_EQ(s.location, "http://radio.example/live");
    EXPECT_EQ(s.lengthUs, 0);
    EXPECT_FALSE(s.canSeek || s.canPause);
    // Before the station sends a song: its address as the listener hears it.
    session_.song.clear();
    EXPECT_EQ(playback::mediaControlsState().title, "http://radio.example/live");

    // Nothing open: stopped, no track, but Play can start the list.
    session_.open = false;
    s = playback::mediaControlsState();
    EXPECT_EQ(s.status, Status::Stopped);
    EXPECT_TRUE(s.trackId.empty());
    EXPECT_TRUE(s.canPlay);
    playlist().clear();
    EXPECT_FALSE(playback::mediaControlsState().canPlay);
}

}  // namespace
