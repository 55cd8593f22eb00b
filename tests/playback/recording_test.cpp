// Recording: what the files hold (decoded back with the ffmpeg program),
// the names they get, the fallbacks and failures, and the life cycle of a
// recording across tracks.
#include "playback/recording.h"

#include "playback/status_text.h"
#include "shell/commands.h"
#include "playback/volume.h"
#include "playback_env.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using playbacktest::PlaybackTest;

// ffprobe's key=value lines for the first audio stream.
std::map<std::string, std::string> probe(const std::string& path) {
    std::string out;
    ts::runCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                    "stream=codec_name,channels,sample_rate", "-of", "default=nw=1", path},
                   &out);
    std::map<std::string, std::string> m;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    return m;
}

uintmax_t sizeOf(const std::string& path) {
    std::error_code ec;
    uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RecordingTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        setMuted(false);
        // Two levels that do not exist yet: both are made.
        folder_ = dir_ + "/records/new";
        appSettings().recordingPath = folder_;
    }
    void TearDown() override {
        stopRecording();
        setMuted(false);
        PlaybackTest::TearDown();
    }

    // Opens `file` and holds it at its start, nothing of it produced yet,
    // so a recording started now begins with its first sample.
    void openAtStart(const std::string& file) {
        ASSERT_TRUE(playbacktest::openAndWait(file));
        playback::pause();
        currentTempoProcessor()->setPosition(0);
    }
    // Plays to the end of the stream.
    void playToEnd() {
        playback::play();
        ASSERT_TRUE(waitUntil([] { return playState() == al::Active::Stopped; }));
    }
    // Level of a file as ffmpeg decodes it.
    static double levelOf(const std::string& path) { return ts::rms(ts::decodeWithFfmpeg(path), 2); }
    // The one file in the recording folder.
    std::string recorded() {
        std::vector<std::string> names = filesIn(folder_);
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : folder_ + "/" + names[0];
    }
    bool messageShown(MessageKind kind) {
        return std::any_of(host_.messages.begin(), host_.messages.end(),
                           [&](const playbacktest::MessageRecord& m) { return m.kind == kind; });
    }

    std::string folder_;
};

struct FormatCase {
    int format;
    const char* ext;
    const char* codec;  // as ffprobe names it
    double slackS;      // one encoder frame of padding or trimming
};

class RecordingFormats : public RecordingTest, public testing::WithParamInterface<FormatCase> {};

// Each format decodes back to the tone that played, at its length, level
// and pitch, whatever the listening volume: the encoder takes the sound
// before the volume stage, so a muted player still records.
TEST_P(RecordingFormats, DecodesBackToWhatPlayed) {
    const FormatCase& c = GetParam();
    al::setNoSoundSpeed(0);
    appSettings().recordingFormat = c.format;
    appSettings().volume = 0.3f;
    setMuted(true);
    const std::string source = playbacktest::tone("rec-source.wav", 2.0);
    openAtStart(source);

    toggleRecording();
    EXPECT_TRUE(isRecording());
    const std::string path = recorded();
    const std::string name = fs::path(path).filename().string();
    // The file and, for a folder of the user's own, where it is.
    EXPECT_EQ(spoken(), std::vector<std::string>{"Recording started, " + name + ", in " + folder_});
    playToEnd();
    toggleRecording();
    EXPECT_FALSE(isRecording());
    EXPECT_EQ(spoken(), std::vector<std::string>{"Recording stopped, " + name + ", 0:02"});
    EXPECT_TRUE(host_.messages.empty());

    EXPECT_EQ(fs::path(path).extension(), c.ext);
    auto info = probe(path);
    EXPECT_EQ(info["codec_name"], c.codec);
    EXPECT_EQ(info["channels"], "2");
    EXPECT_EQ(info["sample_rate"], "44100");
    std::vector<float> pcm = ts::decodeWithFfmpeg(path);
    EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 2.0, c.slackS);
    EXPECT_NEAR(ts::rms(pcm, 2), levelOf(source), 0.01);
    EXPECT_NEAR(ts::peakFrequency(pcm, 2, 44100), 440, 5);
}

INSTANTIATE_TEST_SUITE_P(, RecordingFormats,
                         testing::Values(FormatCase{0, ".wav", "pcm_s16le", 0.001},
                                         FormatCase{1, ".mp3", "mp3", 0.027},
                                         FormatCase{2, ".ogg", "vorbis", 0.047},
                                         FormatCase{3, ".flac", "flac", 0.001}),
                         [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.ext + 1); });

// Tempo and the effects are in the recording: at +50 % the file is two
// thirds as long as the source, and a stage in the chain shapes its level.
TEST_F(RecordingTest, HoldsTempoAndEffects) {
    al::setNoSoundSpeed(0);
    const std::string source = playbacktest::tone("rec-tempo.wav", 3.0);
    openAtStart(source);
    currentTempoProcessor()->setTempo(50);
    al::channelSetDsp(playback::engine().output(), [](al::Handle, al::Handle, float* b, uint32_t n, int c) {
        for (size_t i = 0; i < size_t(n) * size_t(c); ++i) b[i] *= 0.5f;
    }, 0);
    toggleRecording();
    playToEnd();
    toggleRecording();

    std::vector<float> pcm = ts::decodeWithFfmpeg(recorded());
    EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 2.0, 0.05);
    EXPECT_NEAR(ts::rms(pcm, 2), levelOf(source) / 2, 0.01);
    EXPECT_NEAR(ts::peakFrequency(pcm, 2, 44100), 440, 5) << "tempo keeps the pitch";
}

TEST_F(RecordingTest, NothingPlayingRecordsNothing) {
    releaseTempoProcessor();
    playback::forgetStream();
    toggleRecording();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Nothing to record"});
    EXPECT_FALSE(isRecording());
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_TRUE(host_.messages.empty());
    stopRecording();  // nothing to stop: silent
    EXPECT_TRUE(spoken().empty());
}

// At rate 2 the listener hears a 4 s tone in 2 s, an octave up: so does
// the file.
TEST_F(RecordingTest, HoldsTheRateAsHeard) {
    al::setNoSoundSpeed(0);
    appSettings().rate = 2.0f;
    openAtStart(playbacktest::tone("rec-rate.wav", 4.0));
    toggleRecording();
    playToEnd();
    toggleRecording();
    std::vector<float> pcm = ts::decodeWithFfmpeg(recorded());
    EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 2.0, 0.05);
    EXPECT_NEAR(ts::peakFrequency(pcm, 2, 44100), 880, 10);
}

// One recording runs through the playlist into one file, REC showing all
// along, the second track of another rate and channel count, and ends
// with the playlist: the file holds both tracks whole, and the end is
// said with its name and length.
TEST_F(RecordingTest, RunsAcrossTracksAndEndsWithThePlaylist) {
    al::setNoSoundSpeed(6);
    const std::string first = playbacktest::tone("rec-across-1.wav", 3.0);
    const std::string second = playbacktest::toneDir() + "/rec-across-2.wav";
    ASSERT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                              "aevalsrc=0.5*sin(2*PI*660*t):s=48000:d=6", "-ac", "1", second}), 0);
    playback::setCommandRunner([](int command, long param) {
        if (command == CmdNext) nextTrack(param == 0);
    });
    setPlaylist({first, second});
    playIndex(0, false);
    ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0 && !playback::engine().loading(); }));
    currentTempoProcessor()->setPosition(0);
    toggleRecording();
    const std::string path = recorded();
    const std::string name = fs::path(path).filename().string();
    spoken();
    playback::play();
    ASSERT_TRUE(waitUntil([] { return playlist().current() == 1; }));
    EXPECT_TRUE(isRecording());
    EXPECT_TRUE(endsWith(statusTexts()[2], " | REC")) << statusTexts()[2];
    ASSERT_TRUE(waitUntil([] { return !isRecording(); }));
    const std::vector<std::string> said = spoken();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "End of playlist, Recording stopped, " + name + ", 0:09");
    EXPECT_EQ(statusTexts()[2].find("REC"), std::string::npos);

    std::vector<float> pcm = ts::decodeWithFfmpeg(path);
    ASSERT_NEAR(double(pcm.size()) / 2 / 44100, 9.0, 0.1);
    const size_t split = 3 * 44100 * 2;
    std::vector<float> a(pcm.begin() + 44100, pcm.begin() + ptrdiff_t(split) - 44100);
    std::vector<float> b(pcm.begin() + ptrdiff_t(split) + 44100, pcm.end() - 44100);
    EXPECT_NEAR(ts::peakFrequency(a, 2, 44100), 440, 5);
    EXPECT_NEAR(ts::peakFrequency(b, 2, 44100), 660, 5);
    EXPECT_NEAR(ts::rms(b, 2), 0.5 / std::sqrt(2.0), 0.02) << "the mono track on both sides at its level";
}

// A full disk stops the recording at once: what was written stays
// playable, the user hears why, and REC goes.  Needs a small tmpfs.
TEST_F(RecordingTest, FullDiskStopsTheRecordingAndSaysWhy) {
    const std::string small = dir_ + "/small";
    fs::create_directories(small);
    if (ts::runCommand({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", small}) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        std::string at;
        ~Unmount() { ts::runCommand({"umount", "-l", at}); }
    } unmount{small};
    appSettings().recordingPath = small;
    al::setNoSoundSpeed(4);
    ASSERT_TRUE(playbacktest::openAndWait(playbacktest::tone("rec-first.wav", 60)));
    toggleRecording();
    ASSERT_TRUE(isRecording());
    const std::string path = filesIn(small).empty() ? std::string() : small + "/" + filesIn(small)[0];
    spoken();
    ASSERT_TRUE(waitUntil([] { return !isRecording(); }));
    const std::vector<std::string> said = spoken();
    ASSERT_EQ(said.size(), 1u);
    const std::string expected = "Recording stopped: the disk is full. Kept " + fs::path(path).filename().string() + ", 0:01";
    EXPECT_EQ(said[0], expected);
    EXPECT_EQ(statusTexts()[2].find("REC"), std::string::npos);
    EXPECT_GT(ts::decodeWithFfmpeg(path).size(), 2u * 44100) << "what was written plays";
    toggleRecording();  // a new start, as the disk is still full: refused in words
    EXPECT_FALSE(isRecording());
    EXPECT_EQ(spoken(), std::vector<std::string>{"Cannot write to " + small + ": the disk is full"});
}

// Two recordings with the same name (a template without the time) both
// survive: the second gets a number.
TEST_F(RecordingTest, SecondRecordingOfTheSameNameKeepsTheFirst) {
    al::setNoSoundSpeed(4);
    appSettings().recordingTemplate = "take";
    ASSERT_TRUE(playbacktest::openAndWait(playbacktest::tone("rec-first.wav", 60)));
    for (int i = 0; i < 2; ++i) {
        toggleRecording();
        ASSERT_TRUE(waitUntil([&] { return sizeOf(folder_ + (i ? "/take_2.wav" : "/take.wav")) > 50000; }));
        toggleRecording();
    }
    EXPECT_EQ(filesIn(folder_), (std::vector<std::string>{"take.wav", "take_2.wav"}));
    for (const char* name : {"/take.wav", "/take_2.wav"})
        EXPECT_GT(ts::decodeWithFfmpeg(folder_ + name).size(), 2u * 44100 / 4) << name;
}

// FLAC carries at most eight channels: a nine-channel stream falls back to
// WAV with a warning, and the recording runs.
TEST_F(RecordingTest, FormatTheEncoderRefusesFallsBackToWav) {
    al::setNoSoundSpeed(4);
    appSettings().recordingFormat = 3;
    const std::string nine = playbacktest::toneDir() + "/rec-nine.wav", sine = "0.5*sin(2*PI*440*t)";
    std::string channels = sine;
    for (int c = 1; c < 9; ++c) channels += "|" + sine;
    ASSERT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                              "aevalsrc=" + channels + ":s=44100:d=30", nine}), 0);
    ASSERT_TRUE(playbacktest::openAndWait(nine));
    toggleRecording();
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].text, "FLAC encoding failed.\nFalling back to WAV format.");
    EXPECT_EQ(host_.messages[0].kind, MessageKind::Warning);
    EXPECT_TRUE(isRecording());
    const std::string path = recorded();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Recording started, " + fs::path(path).filename().string() + ", in " + folder_});
    EXPECT_EQ(fs::path(path).extension(), ".wav");
    ASSERT_TRUE(waitUntil([&] { return sizeOf(path) > 100000; }));
    toggleRecording();
    EXPECT_EQ(probe(path)["channels"], "9");
    EXPECT_EQ(appSettings().recordingFormat, 3) << "the setting stays";
}

// A folder that cannot be made, or a file that cannot be created in it:
// the folder and the reason are spoken and shown, the flag stays off and
// no file is left.
TEST_F(RecordingTest, UnusableFolderIsNamedWithTheReason) {
    al::setNoSoundSpeed(4);
    ASSERT_TRUE(playbacktest::openAndWait(playbacktest::tone("rec-first.wav", 60)));
    ts::writeFile(dir_ + "/plain-file", "x");
    const struct {
        std::string folder, text;
    } cases[] = {
        {dir_ + "/plain-file/sub", "Cannot write to " + dir_ + "/plain-file/sub: the folder does not exist"},
        // /proc takes no new files, even from root.
        {"/proc", "Cannot write to /proc: "},
    };
    for (const auto& c : cases)
    for (int format : {0, 1, 2, 3}) {
        host_.messages.clear();
        appSettings().recordingFormat = format;
        appSettings().recordingPath = c.folder;
        toggleRecording();
        EXPECT_FALSE(isRecording()) << c.folder << " " << format;
        const std::vector<std::string> said = spoken();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].substr(0, c.text.size()), c.text) << said[0];
        EXPECT_EQ(said[0].find("error"), std::string::npos) << said[0];
        ASSERT_EQ(host_.messages.size(), 1u) << format << ": no format fallback for an unwritable folder";
        EXPECT_EQ(host_.messages[0].text, said[0]);
        EXPECT_EQ(host_.messages[0].kind, MessageKind::Error);
        EXPECT_EQ(statusTexts()[2].find("REC"), std::string::npos);
    }
}

// The name: tokens in both languages, strftime, the extension of the
// format, and the names nobody should get.
TEST(RecordingName, TemplatesExpandToSafeNames) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 3;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_sec = 9;
    const std::string defaultName = "2026-12-03_14-05-09";
    const struct {
        std::string tmpl;
        int format;
        std::string expected;
    } cases[] = {
        {"%Y-%m-%d_%H-%M-%S", 0, defaultName + ".wav"},
        {"{année}-{mois}-{jour}_{heure}-{minute}-{seconde}", 1, defaultName + ".mp3"},
        {"{annee}-{month}-{day}_{hour}-{min}-{second}", 2, defaultName + ".ogg"},
        {"{jour}.{minute}.{seconde}", 3, "03.05.09.flac"},
        {"{day}.{min}.{sec}", 0, "03.05.09.wav"},
        {"{year}{year}", 0, "20262026.wav"},                // every occurrence
        {"{{day}}{min}ute", 0, "{03}05ute.wav"},            // the search goes on after the insert
        {"{jours} {hours}", 0, "{jours} {hours}.wav"},      // not tokens
        {"radio %H:%M", 7, "radio 14:05.flac"},             // the format clamps into 0..3
        {"take", -1, "take.wav"},
        {"%D", 0, "12_03_26.wav"},                          // a separator from strftime
        {"../../etc/{day}", 0, ".._.._etc_03.wav"},         // stays in the folder
        {"a\tb\nc", 0, "a_b_c.wav"},
        {"", 0, defaultName + ".wav"},                      // nothing to name it by
        {"%p", 0, "PM.wav"},
        {std::string(300, 'x'), 0, defaultName + ".wav"},  // past 255 characters
        {std::string(100, 'x') + "%Y", 0, std::string(100, 'x') + "2026.wav"},
    };
    for (const auto& c : cases) {
        appSettings().recordingTemplate = c.tmpl;
        appSettings().recordingFormat = c.format;
        EXPECT_EQ(buildRecordingFileName(when), c.expected) << c.tmpl;
    }
    // 255 characters of two bytes each still fit the file system's 255
    // bytes, cut on a character boundary.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "é";
    appSettings().recordingTemplate = wide;
    appSettings().recordingFormat = 0;
    std::string name = buildRecordingFileName(when);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 6), "é.wav");
    appSettings() = AppSettings{};
}

TEST(RecordingName, FolderFallsBackToTheMusicFolder) {
    const std::string home = ts::tempDir("recording-home");
    ts::ScopedEnv env("HOME", home.c_str());
    ts::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    appSettings() = AppSettings{};
    EXPECT_EQ(recordingFolder(), home + "/Music");
    appSettings().recordingPath = "/srv/rec/";
    EXPECT_EQ(recordingFolder(), "/srv/rec/");
    appSettings() = AppSettings{};
}

}  // namespace
