// Video through the real libmpv (no picture, no sound: vo and ao null): the
// hand-off from the engine, the player's commands reaching mpv through the
// session, the track names spoken, the end of a video moving on to an audio
// file, and the failures a listener must hear.
#include "playback_env.h"
#include "support/scoped_env.h"

#include "persistence/app_settings.h"
#include "playback/chapters.h"
#include "playback/media_session.h"
#include "playback/seeking.h"
#include "playback/video_session.h"
#include "playback/volume.h"
#include "shell/commands.h"
#include "video/video_player.h"

#include <cmath>
#include <filesystem>

using namespace playbacktest;

namespace {

// A Matroska file with a test picture, two titled audio tracks and one
// subtitle track.
const std::string& film() {
    static const std::string path = [] {
        const std::string dir = testsupport::tempDir("video-fixtures");
        const std::string srt = dir + "/film.srt", mkv = dir + "/film.mkv";
        testsupport::writeFile(srt, "1\n00:00:00,000 --> 00:00:02,000\nHello\n");
        EXPECT_EQ(testsupport::runCommand(
                      {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                       "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                       "-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-i", srt, "-map", "0", "-map", "1",
                       "-map", "2", "-map", "3", "-c:v", "mpeg4", "-g", "1", "-c:a", "libvorbis", "-c:s", "srt",
                       "-metadata:s:a:0", "title=Main", "-metadata:s:a:1", "title=Commentary",
                       "-metadata:s:a:1", "language=fre", "-metadata:s:s:0", "language=ger",
                       "-metadata", "title=Test Film", "-metadata", "artist=The Crew", mkv}),
                  0);
        return mkv;
    }();
    return path;
}

// libmpv's threads (and FFmpeg's inside it) are not built for the thread
// sanitizer: it cannot see their order and reports their own bookkeeping.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "libmpv is not instrumented for the thread sanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

std::vector<bool> surfaceShown;
int64_t noWindow() { return 0; }
void recordShown(bool shown) { surfaceShown.push_back(shown); }

std::vector<std::pair<int, long>> commandsRun;
void recordCommand(int command, long param) { commandsRun.emplace_back(command, param); }

class VideoSessionTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        // No picture and no sound, whatever the environment gives mpv.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        appSettings().videoOutput = "null";
        surfaceShown.clear();
        commandsRun.clear();
        playback::linkVideoSurface({noWindow, recordShown});
        playback::setCommandRunner(recordCommand);
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        // The event thread is joined before the instance goes: a clean
        // shutdown here, with posts still queued, is what exit does.
        playback::shutdownVideo();
        host_.runPending();
        playback::linkVideoSurface({});
    }

    // Spoken since the last call, waiting until `text` is among them.
    bool heard(const std::string& text) {
        std::vector<std::string> all;
        const bool found = waitUntil([&] {
            for (auto& s : spoken()) all.push_back(s);
            return std::find(all.begin(), all.end(), text) != all.end();
        });
        if (!found) ADD_FAILURE() << "never said " << text << "; said: " << ::testing::PrintToString(all);
        return found;
    }
};

// First in the file: the library must not have been loaded by this
// program yet (each test runs in a process of its own under ctest).
TEST_F(VideoSessionTest, WithoutLibmpvTheListenerHearsAndReadsWhatToInstall) {
    testsupport::ScopedEnv noLibrary("VOX_LIBMPV", (dir_ + "/no-libmpv.so").c_str());
    if (video::videoEngineStarted() || !video::videoLibraryName().empty())
        GTEST_SKIP() << "libmpv is already loaded in this process";
    EXPECT_FALSE(openAndWait(film()));
    EXPECT_NE(playback::engine().mode(), playback::EngineMode::Video);
    const std::string sentence = playback::missingVideoEngineText();
    EXPECT_NE(sentence.find("libmpv2"), std::string::npos);
    EXPECT_TRUE(heard(sentence));
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_NE(host_.messages[0].text.find(sentence), std::string::npos);
    EXPECT_NE(host_.messages[0].text.find("film.mkv"), std::string::npos);
}

TEST_F(VideoSessionTest, TheSessionCarriesTheCommandsToMpv) {
    SKIP_UNDER_TSAN();
    ASSERT_TRUE(openAndWait(film()));
    playback::MediaSession& s = playback::currentSession();
    EXPECT_EQ(playback::engine().mode(), playback::EngineMode::Video);
    EXPECT_TRUE(s.showsPicture());
    EXPECT_EQ(surfaceShown, std::vector<bool>{true});
    EXPECT_EQ(s.tag(playback::TagField::Title), "Test Film");
    EXPECT_EQ(s.tag(playback::TagField::Artist), "The Crew");
    ASSERT_TRUE(waitUntil([&] { return std::fabs(s.length() - 2.0) < 0.2; })) << s.length();

    playback::pause();
    ASSERT_TRUE(waitUntil([&] { return s.playState() == playback::PlayState::Paused; }));
    ASSERT_TRUE(s.seekTo(1.5));
    EXPECT_TRUE(waitUntil([&] { return std::fabs(s.position() - 1.5) < 0.15; })) << s.position();
    EXPECT_TRUE(s.seekBy(-1.0));
    EXPECT_TRUE(waitUntil([&] { return std::fabs(s.position() - 0.5) < 0.15; })) << s.position();
    EXPECT_NEAR(playback::currentPosition(), s.position(), 0.15);
    playback::togglePlayPause();
    EXPECT_TRUE(waitUntil([&] { return s.playState() == playback::PlayState::Playing; }));

    ::setVolume(0.5f);
    EXPECT_TRUE(waitUntil([] { return std::fabs(video::videoVolume() - 0.5) < 0.01; })) << video::videoVolume();
    ::setMuted(true);
    EXPECT_TRUE(waitUntil([] { return video::videoMuted(); }));
    ::setMuted(false);
    EXPECT_TRUE(waitUntil([] { return !video::videoMuted(); }));
    // Nothing to record or put effects on.
    EXPECT_EQ(s.heardStream(), 0u);
}

// mpv's chapter list is the session's: the chapter unit moves through it.
TEST_F(VideoSessionTest, AVideosChaptersAreTheChapterUnits) {
    SKIP_UNDER_TSAN();
    const std::string meta = dir_ + "/chapters.txt", mkv = dir_ + "/chaptered.mkv";
    testsupport::writeFile(meta, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Titles\n"
                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Scene\n");
    ASSERT_EQ(testsupport::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "testsrc=size=64x48:rate=10:duration=4", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=4", "-i", meta, "-map", "0", "-map", "1",
                                       "-map_chapters", "2", "-c:v", "mpeg4", "-g", "1", "-c:a", "libvorbis", mkv}),
              0);
    ASSERT_TRUE(openAndWait(mkv));
    ASSERT_EQ(chapters().size(), 2u);
    EXPECT_EQ(chapters()[1].title, "Scene");
    EXPECT_NEAR(chapters()[1].start, 2.0, 0.01);
    playback::pause();
    ASSERT_TRUE(waitUntil([] { return playback::currentSession().playState() == playback::PlayState::Paused; }));
    appSettings().currentSeek = kChapterSeekUnit;
    spoken();
    seekStep(+1);
    EXPECT_TRUE(heard("Chapter 2: Scene"));
    EXPECT_TRUE(waitUntil([] { return std::fabs(playback::currentSession().position() - 2.0) < 0.15; }));
}

TEST_F(VideoSessionTest, TrackAndAspectCommandsSayWhatTheyChose) {
    SKIP_UNDER_TSAN();
    ASSERT_TRUE(openAndWait(film()));
    spoken();
    // The audio tracks by title, then "no audio" before the first again.
    // Where the round starts depends on how far mpv has come in choosing
    // its sound track (with no device it may drop it): any turn of it.
    std::vector<std::string> turns;
    for (int i = 0; i < 3; ++i) {
        playback::cycleAudioTrack();
        for (auto& u : spoken()) turns.push_back(u);
    }
    const std::vector<std::string> round = {"Audio: Main", "Audio: Commentary", "Audio off"};
    ASSERT_EQ(turns.size(), 3u) << ::testing::PrintToString(turns);
    const auto first = std::find(round.begin(), round.end(), turns[0]);
    ASSERT_NE(first, round.end()) << ::testing::PrintToString(turns);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(turns[i], round[(size_t(first - round.begin()) + i) % 3]) << ::testing::PrintToString(turns);
    // The subtitle track has a language and no title: the language is said.
    std::vector<std::string> subs;
    for (int i = 0; i < 2; ++i) {
        playback::cycleSubtitles();
        for (auto& u : spoken()) subs.push_back(u);
    }
    EXPECT_NE(std::find(subs.begin(), subs.end(), "Subtitle: ger"), subs.end()) << ::testing::PrintToString(subs);
    EXPECT_NE(std::find(subs.begin(), subs.end(), "Subtitles off"), subs.end()) << ::testing::PrintToString(subs);
    playback::subtitlesOff();
    EXPECT_TRUE(heard("Subtitles off"));
    EXPECT_EQ(video::videoProperty("sid"), "no");

    for (const char* name : {"Aspect: 4:3", "Aspect: 16:9", "Aspect: 16:10", "Aspect: 2.35:1", "Aspect: Auto"}) {
        playback::cycleAspectRatio();
        EXPECT_TRUE(heard(name));
    }
    playback::loadSubtitleFile(dir_ + "/missing.srt");
    EXPECT_TRUE(heard("Failed to load subtitle"));
}

TEST_F(VideoSessionTest, VideoCommandsWithNoVideoSaySo) {
    for (void (*command)() : {playback::cycleAudioTrack, playback::cycleSubtitles, playback::cycleAspectRatio}) {
        command();
        EXPECT_EQ(spoken(), std::vector<std::string>{"No video playing"});
    }
}

TEST_F(VideoSessionTest, TheEndOfAVideoMovesOnAndAnAudioFileTakesOver) {
    SKIP_UNDER_TSAN();
    const std::string song = tone("after-video.mp3", 3);
    setPlaylist({film(), song}, 0);
    ASSERT_TRUE(openAndWait(film()));
    ASSERT_TRUE(waitUntil([] { return !commandsRun.empty(); }));
    EXPECT_EQ(commandsRun[0].first, CmdNext);
    // An audio file leaves video mode: the picture goes and the audio
    // engine's session answers again.
    ASSERT_TRUE(openAndWait(song));
    EXPECT_EQ(playback::engine().mode(), playback::EngineMode::Audio);
    EXPECT_EQ(&playback::currentSession(), &playback::audioSession());
    EXPECT_EQ(surfaceShown, (std::vector<bool>{true, false}));
    EXPECT_TRUE(waitUntil([] { return playing(); }));
    EXPECT_TRUE(video::videoIdle());
}

TEST_F(VideoSessionTest, StopLeavesVideoModeAndPlayOpensTheEntryAgain) {
    SKIP_UNDER_TSAN();
    setPlaylist({film()}, 0);
    ASSERT_TRUE(openAndWait(film()));
    playback::stop();
    EXPECT_NE(playback::engine().mode(), playback::EngineMode::Video);
    EXPECT_EQ(&playback::currentSession(), &playback::audioSession());
    EXPECT_FALSE(playback::currentSession().isOpen());
    EXPECT_EQ(surfaceShown, (std::vector<bool>{true, false}));
    playback::play();
    EXPECT_TRUE(waitUntil([] { return playback::engine().mode() == playback::EngineMode::Video; }));
}

TEST_F(VideoSessionTest, TheExtensionDecidesWhoPlaysWhateverItsCase) {
    SKIP_UNDER_TSAN();
    const std::string upper = dir_ + "/FILM.MKV";
    std::filesystem::copy_file(film(), upper);
    ASSERT_TRUE(openAndWait(upper));
    EXPECT_EQ(playback::engine().mode(), playback::EngineMode::Video);
    // .mp4 is not a video extension: the audio engine plays its sound.
    const std::string mp4 = dir_ + "/clip.mp4";
    ASSERT_EQ(testsupport::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", film(), "-map", "0:v",
                                       "-map", "0:a:0", "-c:v", "copy", "-c:a", "aac", mp4}),
              0);
    ASSERT_TRUE(openAndWait(mp4));
    EXPECT_EQ(playback::engine().mode(), playback::EngineMode::Audio);
    EXPECT_TRUE(waitUntil([] { return playing(); }));
}

TEST_F(VideoSessionTest, AFileMpvCannotOpenIsSaidAndShownOrSkippedInAList) {
    SKIP_UNDER_TSAN();
    const std::string broken = dir_ + "/broken.mkv";
    testsupport::writeFile(broken, std::string(4096, '\x5a'));
    EXPECT_FALSE(openAndWait(broken));
    EXPECT_TRUE(heard("Failed to load video"));
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_NE(host_.messages[0].text.find("broken.mkv"), std::string::npos);
    EXPECT_NE(playback::engine().mode(), playback::EngineMode::Video);
    EXPECT_EQ(surfaceShown.back(), false);

    // Inside a longer list the next entry plays, with no box.
    host_.messages.clear();
    const std::string song = tone("after-broken.mp3", 3);
    setPlaylist({broken, song});
    ::playIndex(0, true);
    EXPECT_TRUE(waitUntil([] { return playback::engine().mode() == playback::EngineMode::Audio && playing(); }));
    EXPECT_EQ(playlist().current(), 1);
    EXPECT_TRUE(host_.messages.empty());
}

// A web address handed over for a YouTube result that gave no audio: its
// failure is said (the YouTube window has the focus and stays usable), no
// box, and the caller hears of it.
TEST_F(VideoSessionTest, AnAddressThatCannotLoadIsSaidWithoutABox) {
    SKIP_UNDER_TSAN();
    const std::string broken = dir_ + "/broken-page.mkv";
    testsupport::writeFile(broken, std::string(4096, '\x5a'));
    std::optional<bool> answer;
    ASSERT_TRUE(playback::openVideoUrl("file://" + broken, "A Video", [&](bool opened) { answer = opened; }));
    EXPECT_TRUE(heard("Failed to load video URL"));
    EXPECT_TRUE(host_.messages.empty());
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    EXPECT_NE(playback::engine().mode(), playback::EngineMode::Video);
}

TEST(VideoPages, YouTubeAddressesAreVideoPages) {
    for (const char* url : {"https://www.youtube.com/watch?v=abc", "https://youtu.be/abc", "HTTPS://m.YouTube.com/watch?v=x",
                            "https://www.youtube.com/playlist?list=PL1", "https://www.youtube.com/shorts/abc"})
        EXPECT_TRUE(playback::isVideoPageUrl(url)) << url;
    for (const char* url : {"https://example.com/stream.mp3", "https://www.youtube.com/", "https://example.com/youtube"})
        EXPECT_FALSE(playback::isVideoPageUrl(url)) << url;
}

}  // namespace
