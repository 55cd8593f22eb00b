// Loudness levelling through the engine: files made with ffmpeg, played on
// the no-sound device as fast as it goes, what comes out of the whole chain
// captured and measured.  ReplayGain tags of every kind are read, the
// modes pick the gain they should, files without tags are measured, and
// nothing passes -0.1 dBFS.
#include "audio/loudness_meter.h"
#include "playback/loudness.h"
#include "playback/volume.h"
#include "playback_env.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;
using Buf = std::vector<float>;

constexpr int kChannels = 2;
constexpr int kRate = 44100;

double db(double linear) { return 20 * std::log10(linear); }

// A tone file in the test's tone folder, with ffmpeg's -metadata pairs.
std::string toneFile(const std::string& name, double amplitude, std::vector<std::string> tags = {},
                     double seconds = 4) {
    const std::string path = playbacktest::toneDir() + "/" + name;
    std::vector<std::string> extra;
    for (const std::string& t : tags) {
        extra.push_back("-metadata");
        extra.push_back(t);
    }
    EXPECT_TRUE(ts::makeTone(path, seconds, 440, amplitude, kRate, kChannels, extra)) << path;
    return path;
}

class Loudness : public PlaybackTest {
protected:
    void TearDown() override {
        setVolumeOffsetDb(0);
        PlaybackTest::TearDown();
    }

    // Plays `file` to its end and returns what the whole chain gave out,
    // once the file's scan (when it has one) is done.
    Buf playCaptured(const std::string& file) {
        al::setNoSoundSpeed(0);
        EXPECT_TRUE(playbacktest::openAndWait(file)) << file;
        playback::pause();
        EXPECT_TRUE(waitUntil([] { return !loudnessScanBusy(); }));
        currentTempoProcessor()->setPosition(0);
        const al::Handle out = playback::engine().output();
        Buf heard;
        std::mutex lock;
        const al::Handle tap = al::channelSetDsp(out, [&](al::Handle, al::Handle, float* b, uint32_t n, int c) {
            std::lock_guard guard(lock);
            heard.insert(heard.end(), b, b + size_t(n) * size_t(c));
        }, INT_MIN);
        playback::play();
        EXPECT_TRUE(waitUntil([] { return playState() == al::Active::Stopped; }));
        al::channelRemoveDsp(out, tap);
        std::lock_guard guard(lock);
        return heard;
    }
    // The level (dB) of the second half of what `file` gives out.
    double levelOf(const std::string& file) {
        const Buf heard = playCaptured(file);
        return db(ts::rms(Buf(heard.begin() + std::ptrdiff_t(heard.size() / 4 * 2), heard.end()), kChannels));
    }
};

// Every tag kind the formats keep ReplayGain in: ID3v2 TXXX (MP3), Vorbis
// comments (Ogg, FLAC), MP4 keys, APEv2 (WavPack).
TEST_F(Loudness, ReplayGainIsReadFromEveryTagKind) {
    const struct Case {
        const char* file;
        std::vector<std::string> extra;
    } cases[] = {
        {"rg.mp3", {}}, {"rg.ogg", {}}, {"rg.flac", {}}, {"rg.m4a", {"-movflags", "use_metadata_tags"}}, {"rg.wv", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = playbacktest::toneDir() + "/" + c.file;
        std::vector<std::string> extra = {"-metadata", "REPLAYGAIN_TRACK_GAIN=-12.50 dB", "-metadata",
                                          "REPLAYGAIN_TRACK_PEAK=0.501", "-metadata",
                                          "REPLAYGAIN_ALBUM_GAIN=+3.25 dB"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(ts::makeTone(path, 1, 440, 0.5, kRate, kChannels, extra));
        ASSERT_TRUE(playbacktest::openAndWait(path));
        const ReplayGainTags tags = replayGainOf(playback::engine().source());
        EXPECT_NEAR(tags.trackGain, -12.5, 1e-9);
        EXPECT_NEAR(tags.trackPeak, 0.501, 1e-9);
        EXPECT_NEAR(tags.albumGain, 3.25, 1e-9);
        EXPECT_TRUE(std::isnan(tags.albumPeak));
    }
    const ReplayGainTags none = replayGainOf(0);
    EXPECT_TRUE(std::isnan(none.trackGain));
}

// What each mode makes of a tagged and an untagged file, against what the
// same file gives with levelling off.
TEST_F(Loudness, ModesTakeTheGainTheyShould) {
    const std::string track = toneFile("track-tagged.flac", 0.25, {"REPLAYGAIN_TRACK_GAIN=-12.00 dB"});
    const std::string both =
        toneFile("album-tagged.flac", 0.25, {"REPLAYGAIN_TRACK_GAIN=-12.00 dB", "REPLAYGAIN_ALBUM_GAIN=-6.00 dB"});
    const std::string untagged = toneFile("untagged.flac", 0.25);
    const double untaggedLufs = scanFileLoudness(untagged, std::atomic<bool>{false}).integratedLufs;
    const struct Case {
        const char* what;
        std::string file;
        LoudnessMode mode;
        float preAmp;
        double offset;
        double expectedDb;
    } cases[] = {
        {"off", track, LoudnessMode::Off, 0, 0, 0},
        {"track", track, LoudnessMode::Track, 0, 0, -12},
        {"track with pre-amp", track, LoudnessMode::Track, 3, 0, -9},
        {"album", both, LoudnessMode::Album, 0, 0, -6},
        {"album without an album gain", track, LoudnessMode::Album, 0, 0, -12},
        {"automatic ignores the tags", track, LoudnessMode::Automatic, 0, 0, -18 - untaggedLufs},
        {"track, untagged: measured", untagged, LoudnessMode::Track, 0, 0, -18 - untaggedLufs},
        {"scope offset on top", track, LoudnessMode::Track, 0, -4, -16},
        {"scope offset with levelling off", track, LoudnessMode::Off, 0, -4, -4},
    };
    appSettings().loudnessMode = int(LoudnessMode::Off);
    const double reference = levelOf(track);
    ASSERT_GT(reference, -20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        appSettings().loudnessMode = int(c.mode);
        appSettings().loudnessPreAmp = c.preAmp;
        setVolumeOffsetDb(c.offset);
        EXPECT_NEAR(levelOf(c.file) - reference, c.expectedDb, 1.0);
        EXPECT_EQ(currentVolume(), 1.0f) << "the volume the user set is left alone";
    }
}

// Automatic brings two files 18 dB apart within 3 dB of each other (and
// to the target); without it they stay 18 dB apart.
TEST_F(Loudness, AutomaticBringsFilesTogether) {
    const std::string loud = toneFile("loud.flac", 0.5, {}, 6);
    const std::string quiet = toneFile("quiet.flac", 0.5 / std::pow(10.0, 18.0 / 20), {}, 6);
    EXPECT_NEAR(levelOf(loud) - levelOf(quiet), 18.0, 0.5);
    appSettings().loudnessMode = int(LoudnessMode::Automatic);
    const double loudDb = levelOf(loud), quietDb = levelOf(quiet);
    EXPECT_NEAR(loudDb, quietDb, 3.0);

    // And at the target, as the scan of what was heard says.
    appSettings().loudnessTarget = -23;
    const Buf heard = playCaptured(quiet);
    const std::string out = dir_ + "/heard.wav";
    ASSERT_TRUE(ts::writeWav(out, heard, kRate, kChannels));
    EXPECT_NEAR(scanFileLoudness(out, std::atomic<bool>{false}).integratedLufs, -23.0, 1.0);
}

// A file at full scale tagged +12 dB: the tag's peak lowers the gain to
// what keeps it under -0.1 dBFS; when the tag's peak lies, the limiter
// still keeps every sample there.
TEST_F(Loudness, NothingPassesTheCeiling) {
    appSettings().loudnessMode = int(LoudnessMode::Track);
    const double ceiling = std::pow(10.0, -0.1 / 20);
    const struct Case {
        const char* what;
        const char* name;
        const char* peakTag;
    } cases[] = {
        {"true peak", "hot-true.flac", "REPLAYGAIN_TRACK_PEAK=1.000000"},
        {"understated peak", "hot-lying.flac", "REPLAYGAIN_TRACK_PEAK=0.250000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ffmpeg spreads the mono tone over two channels 3 dB down: this
        // one reaches full scale.
        const std::string file = toneFile(c.name, std::sqrt(2.0), {"REPLAYGAIN_TRACK_GAIN=+12.00 dB", c.peakTag}, 2);
        const Buf heard = playCaptured(file);
        ASSERT_FALSE(heard.empty());
        EXPECT_LE(ts::peak(heard), ceiling + 1e-6);
        EXPECT_GT(ts::peak(heard), ceiling - 0.02);
    }
}

// A radio stream has no tags and no scan: the running measure brings its
// quiet programme up, and the gain holds across its pauses, so speech after
// a pause is as loud as before it.
TEST_F(Loudness, StreamsAreLevelledAsTheyPlayWithoutPumping) {
    // Five seconds of a quiet tone, then three of room tone 25 dB under it.
    constexpr double kTone = 0.05;
    Buf cycle;
    for (int i = 0; i < 8 * kRate; ++i) {
        const double t = double(i) / kRate;
        const float v = float(t < 5 ? kTone * std::sin(2 * M_PI * 440 * t)
                                     : kTone * 0.056 * std::sin(2 * M_PI * 3100 * t + 7 * std::sin(t * 13)));
        cycle.push_back(v);
        cycle.push_back(v);
    }
    const std::string wav = dir_ + "/talk.wav", mp3 = dir_ + "/talk.mp3";
    ASSERT_TRUE(ts::writeWav(wav, cycle, kRate, kChannels));
    ASSERT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", wav, "-b:a", "192k",
                              "-id3v2_version", "0", "-write_xing", "0", mp3}),
              0);
    const std::string body = ts::readFile(mp3);
    ts::IcyServer server([&](const std::string&) {
        ts::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = body;
        r.loop = true;
        return r;
    });

    appSettings().loudnessMode = int(LoudnessMode::Automatic);
    al::setNoSoundSpeed(2);
    Buf heard;
    std::mutex lock;
    ASSERT_TRUE(playbacktest::openUrlAndWait(server.url(), true));
    const al::Handle out = playback::engine().output();
    const al::Handle tap = al::channelSetDsp(out, [&](al::Handle, al::Handle, float* b, uint32_t n, int c) {
        std::lock_guard guard(lock);
        heard.insert(heard.end(), b, b + size_t(n) * size_t(c));
    }, INT_MIN);
    constexpr size_t kWanted = size_t(18 * kRate) * kChannels;
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard guard(lock);
        return heard.size() >= kWanted;
    }));
    al::channelRemoveDsp(out, tap);
    playback::stop();
    std::lock_guard guard(lock);
    ASSERT_GE(heard.size(), kWanted);

    // The level of every 100 ms; the tone's are the loud ones.
    constexpr size_t kWindow = kRate / 10;
    std::vector<double> level;
    for (size_t at = 0; at + kWindow * kChannels <= heard.size(); at += kWindow * kChannels)
        level.push_back(db(ts::rms(Buf(heard.begin() + std::ptrdiff_t(at),
                                       heard.begin() + std::ptrdiff_t(at + kWindow * kChannels)),
                                   kChannels)));
    const double loudest = *std::max_element(level.begin(), level.end());
    auto isTone = [&](size_t i) { return level[i] > loudest - 12; };
    // Brought up: the tone is heard well above the level it was sent at.
    EXPECT_GT(loudest, db(kTone / std::sqrt(2.0)) + 5);
    int pauses = 0;
    // The capture begins wherever the stream had got to (a slow machine
    // plays some of it before the tap is on), so every pause it holds
    // counts: even the first comes five seconds into the stream, when the
    // gain has settled.
    for (size_t i = 3; i + 6 < level.size(); ++i) {
        if (!(isTone(i) && !isTone(i + 1))) continue;
        size_t end = i + 1;
        while (end < level.size() && !isTone(end)) ++end;
        if (end + 4 > level.size() || end - i < 20) continue;
        // The windows next to the edges may hold part of both.
        const double before = (level[i - 3] + level[i - 2] + level[i - 1]) / 3;
        const double after = (level[end + 1] + level[end + 2] + level[end + 3]) / 3;
        EXPECT_NEAR(after, before, 1.0) << "pause at window " << i;
        ++pauses;
    }
    EXPECT_GE(pauses, 1);
}

// A file of 25 minutes is measured on slices spread over all of it: its
// louder first half and its second half 6 dB down both count.
TEST_F(Loudness, LongFilesAreMeasuredAllAlong) {
    const std::string path = playbacktest::toneDir() + "/long-talk.flac";
    ASSERT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                              "aevalsrc='if(lt(t,750),0.4,0.2)*sin(2*PI*440*t)':s=8000:d=1500", path}),
              0);
    const std::string start = toneFile("long-talk-start.flac", 0.4, {}, 20);
    std::atomic<bool> abort{false};
    const FileLoudness whole = scanFileLoudness(path, abort), first = scanFileLoudness(start, abort);
    ASSERT_TRUE(whole.measured);
    // Mono there, here the same tone spread over two channels 3 dB down:
    // the same loudness.
    EXPECT_NEAR(whole.integratedLufs - first.integratedLufs, 10 * std::log10(0.625), 0.3);
    abort = true;
    EXPECT_FALSE(scanFileLoudness(path, abort).measured);
}

// Shift+L goes round the four modes, says each, and stores it.
TEST_F(Loudness, CycleSaysEachMode) {
    std::vector<std::string> said;
    for (int i = 0; i < 4; ++i) {
        cycleLoudnessMode();
        const std::vector<std::string> now = spoken();
        ASSERT_EQ(now.size(), 1u);
        said.push_back(now[0]);
    }
    EXPECT_EQ(said, (std::vector<std::string>{"Track levelling", "Album levelling", "Automatic levelling",
                                              "Levelling off"}));
    EXPECT_EQ(appSettings().loudnessMode, 0);
}

}  // namespace
