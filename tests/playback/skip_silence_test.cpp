// Skip silence through the real engine: a speech recording with long pauses
// (espeak-ng sentences with pauses put between them by ffmpeg) plays at
// Medium with each tempo processor; what comes out is measured for its
// length, the speech it keeps and the longest pause left, and the position
// the processor reports stays in the recording's time.  Then the keys: the
// level cycle and the time saved, per item and in all across a restart.
#include "playback/skip_silence.h"
#include "playback/where_am_i.h"
#include "playback_env.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kSpeechSeconds = 112, kGapSeconds = 75;
constexpr double kSilentDb = -45;  // a 10 ms block quieter than this is a pause

// Level of each 10 ms block, in dBFS.
class BlockMeter {
public:
    void add(const float* samples, size_t frames, int channels) {
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) sum_ += double(samples[i * size_t(channels) + size_t(c)]) * samples[i * size_t(channels) + size_t(c)];
            count_ += size_t(channels);
            if (++filled_ == kRate / 100) {
                db_.push_back(10 * std::log10(sum_ / double(count_) + 1e-20));
                sum_ = 0, count_ = 0, filled_ = 0;
            }
        }
    }
    double seconds() const { return double(db_.size()) / 100; }
    double soundSeconds() const {
        return double(std::count_if(db_.begin(), db_.end(), [](double d) { return d >= kSilentDb; })) / 100;
    }
    // The longest run of quiet blocks between the first and last sound.
    double longestPause() const {
        size_t first = 0, last = db_.size();
        while (first < last && db_[first] < kSilentDb) ++first;
        while (last > first && db_[last - 1] < kSilentDb) --last;
        size_t run = 0, longest = 0;
        for (size_t i = first; i < last; ++i) {
            run = db_[i] < kSilentDb ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return double(longest) / 100;
    }

private:
    std::vector<double> db_;
    double sum_ = 0;
    size_t count_ = 0, filled_ = 0;
};

double fileSeconds(const std::string& path) {
    const al::Handle h = al::streamCreateFile(path, al::StreamDecode);
    if (!h) return 0;
    const double s = al::channelBytes2Seconds(h, al::channelGetLength(h));
    al::streamFree(h);
    return s;
}

// Sentences of espeak-ng, used in turn until there are kSpeechSeconds of
// them, joined by ffmpeg with pauses of 0.8 to 2.4 s that add up to
// kGapSeconds.  "" when espeak-ng or ffmpeg is missing.
std::string makeSpeech(const std::string& dir, std::string& why) {
    static const char* const kSentences[] = {
        "The river ran past the old mill.",         "She opened the window and listened.",
        "Nobody knew where the letter came from.",  "The train was late again this morning.",
        "He counted the steps up to the tower.",    "A small boat waited by the harbour wall.",
        "The garden smelled of rain and roses.",    "They talked until the candles burned low.",
        "Every page of the book was hand written.", "The market opens early on Saturdays.",
        "Snow covered the hills before dawn.",      "Her voice carried across the quiet field.",
    };
    std::vector<std::string> parts;
    std::vector<double> lengths;
    for (size_t i = 0; i < std::size(kSentences); ++i) {
        const std::string raw = dir + "/r" + std::to_string(i) + ".wav";
        const std::string wav = dir + "/s" + std::to_string(i) + ".wav";
        if (ts::runCommand({"espeak-ng", "-w", raw, kSentences[i]}) != 0) {
            why = "espeak-ng is not installed (scripts/deps.sh installs it)";
            return {};
        }
        // espeak-ng pads each sentence with quiet: off with it, so the
        // pauses are the ones put in below.
        const std::string trim = "silenceremove=start_periods=1:start_threshold=-50dB";
        if (ts::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", raw, "-af",
                            trim + ",areverse," + trim + ",areverse", "-c:a", "pcm_s16le", wav}) != 0) {
            why = "ffmpeg could not trim a sentence";
            return {};
        }
        lengths.push_back(fileSeconds(wav));
        if (lengths.back() <= 0) {
            why = "espeak-ng wrote no audio";
            return {};
        }
    }
    std::vector<size_t> order;
    double speech = 0;
    for (size_t i = 0; speech < kSpeechSeconds; ++i) {
        order.push_back(i % lengths.size());
        speech += lengths[order.back()];
    }
    const double pattern[] = {0.8, 1.2, 1.6, 2.0, 1.0, 2.4};
    std::vector<double> gaps;
    double sum = 0;
    for (size_t i = 0; i + 1 < order.size(); ++i) sum += pattern[i % 6], gaps.push_back(pattern[i % 6]);
    std::ofstream list(dir + "/list.txt");
    for (size_t i = 0; i < order.size(); ++i) {
        list << "file 's" << order[i] << ".wav'\n";
        if (i < gaps.size()) {
            const std::string gap = dir + "/g" + std::to_string(i) + ".wav";
            const std::string len = std::to_string(gaps[i] * kGapSeconds / sum);
            if (ts::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "anullsrc=r=22050:cl=mono", "-t", len, "-c:a", "pcm_s16le", gap}) != 0) {
                why = "ffmpeg could not write a pause";
                return {};
            }
            list << "file 'g" << i << ".wav'\n";
        }
    }
    list.close();
    const std::string out = dir + "/speech.wav";
    if (ts::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                        dir + "/list.txt", "-ar", std::to_string(kRate), "-ac", "2", out}) != 0) {
        why = "ffmpeg could not join the speech";
        return {};
    }
    return out;
}

// The speech file is some 40 MB: it goes when the program ends.
std::string speechDir() {
    static const std::string dir = ts::tempDir("skip-silence-speech");
    return dir;
}
struct RemoveSpeech : ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(speechDir(), ec);
    }
};
const auto* const kRemoveSpeech = ::testing::AddGlobalTestEnvironment(new RemoveSpeech);

struct PlayCase {
    int algorithm;
    float tempo;  // percent
    double minSeconds, maxSeconds;
};

class SkipSilenceEngine : public PlaybackTest, public ::testing::WithParamInterface<PlayCase> {
protected:
    static void SetUpTestSuite() {
        PlaybackTest::SetUpTestSuite();
        if (!speech_.empty() || !why_.empty()) return;  // made for the other suite already
        speech_ = makeSpeech(speechDir(), why_);
        if (!speech_.empty()) {
            const std::vector<float> all = ts::decodeWithFfmpeg(speech_, kRate, kChannels);
            original_.add(all.data(), all.size() / kChannels, kChannels);
        }
    }
    void SetUp() override {
        PlaybackTest::SetUp();
        if (speech_.empty()) GTEST_SKIP() << why_;
        endSyncs_ = 0;
        playback::setCommandRunner([](int command, long) {
            if (command == 204) ++endSyncs_;
        });
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        releaseTempoProcessor();
        setTempoAlgorithm(0);
    }
    // Waits for a condition with a limit long enough for the slowest
    // processor on a busy machine under the sanitizers.
    bool waitLong(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (std::chrono::steady_clock::now() < until) {
            host_.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    static inline std::string speech_, why_;
    static inline BlockMeter original_;
    static inline std::atomic<int> endSyncs_{0};
};

TEST_P(SkipSilenceEngine, PlaysTheSpeechWithShortPauses) {
    const PlayCase run = GetParam();
    const double length = fileSeconds(speech_);
    ASSERT_NEAR(length, kSpeechSeconds + kGapSeconds, 4);
    appSettings().tempoAlgorithm = run.algorithm;
    appSettings().tempo = run.tempo;
    playback::setSkipSilenceLevel(2);
    ASSERT_TRUE(playbacktest::openAndWait(speech_));
    ASSERT_EQ(currentTempoProcessor()->getAlgorithm(), run.algorithm);
    playback::pause();
    currentTempoProcessor()->setPosition(0);
    std::mutex lock;
    BlockMeter heard;
    al::setNoSoundSpeed(0);
    al::channelSetDsp(playback::engine().output(), [&](al::Handle, al::Handle, float* b, uint32_t n, int c) {
        std::lock_guard guard(lock);
        heard.add(b, n, c);
    }, 100);
    playback::play();
    ASSERT_TRUE(waitLong([] { return playState() == al::Active::Stopped && endSyncs_ > 0; }));

    std::lock_guard guard(lock);
    const double speed = 1 + run.tempo / 100;
    EXPECT_GE(heard.seconds(), run.minSeconds);
    EXPECT_LE(heard.seconds(), run.maxSeconds);
    EXPECT_GE(heard.soundSeconds() * speed, 0.95 * original_.soundSeconds());
    EXPECT_LE(heard.longestPause(), 0.6);
    // The position is the recording's, not the count of what was kept.
    EXPECT_NEAR(position(), length, 0.5);
    EXPECT_NEAR(playback::skipSilenceSavedOnItem(), length - heard.seconds() * speed, 3);
}

std::string caseName(const ::testing::TestParamInfo<PlayCase>& info) {
    static const char* const kNames[] = {"SoundTouch", "Speedy", "HighQuality"};
    return std::string(kNames[info.param.algorithm]) + (info.param.tempo > 0 ? "Faster" : "Unchanged");
}

INSTANTIATE_TEST_SUITE_P(Processors, SkipSilenceEngine,
                         ::testing::Values(PlayCase{0, 0, 127, 150}, PlayCase{0, 50, 84, 100},
                                           PlayCase{1, 50, 84, 100}, PlayCase{2, 50, 84, 100}),
                         caseName);

// A seek lands on the recording's time, also past gaps already cut.
TEST_F(SkipSilenceEngine, SeeksAndPositionsStayInTheRecordingsTime) {
    playback::setSkipSilenceLevel(3);
    ASSERT_TRUE(playbacktest::openAndWait(speech_));
    al::setNoSoundSpeed(0);
    playback::play();
    ASSERT_TRUE(waitLong([] { return playback::skipSilenceSavedOnItem() > 10; }));
    playback::pause();
    currentTempoProcessor()->setPosition(120);
    EXPECT_NEAR(position(), 120, 0.05);
    al::setNoSoundSpeed(1);
    playback::play();
    ASSERT_TRUE(waitLong([] { return position() > 121; }));
    EXPECT_LT(position(), 126);
}

class SkipSilenceCommands : public PlaybackTest {};

TEST_F(SkipSilenceCommands, QCyclesTheLevelAndSaysIt) {
    const char* const expected[] = {"Skip silence: mild", "Skip silence: medium", "Skip silence: strong",
                                    "Skip silence: off"};
    for (const char* text : expected) {
        playback::cycleSkipSilence();
        ASSERT_TRUE(waitUntil([&] { return !said_->empty(); }));
        EXPECT_EQ(spoken(), std::vector<std::string>{text});
    }
    EXPECT_EQ(appSettings().skipSilenceLevel, 0);
}

// The saved time of an item starts at 0 with each item and adds to the total,
// which the settings file keeps.
TEST_F(SkipSilenceCommands, SavedTimeIsCountedPerItemAndInAll) {
    std::vector<float> samples;
    auto tone = [&](double seconds, float amplitude) {
        for (int i = 0; i < int(seconds * kRate); ++i)
            for (int c = 0; c < kChannels; ++c) samples.push_back(amplitude * float(std::sin(2 * M_PI * 440 * i / kRate)));
    };
    tone(1, 0.3f), tone(20, 0), tone(1, 0.3f);
    const std::string file = dir_ + "/gap.wav";
    ASSERT_TRUE(ts::writeWav(file, samples, kRate, kChannels));
    appSettings().skipSilenceSavedSeconds = 3600;
    playback::setSkipSilenceLevel(1);
    al::setNoSoundSpeed(0);
    ASSERT_TRUE(playbacktest::openAndWait(file));
    ASSERT_TRUE(waitUntil([] { return playState() == al::Active::Stopped; }));
    const double onItem = playback::skipSilenceSavedOnItem();
    EXPECT_NEAR(onItem, 20 - 0.08 - 0.6, 0.05);
    EXPECT_NEAR(playback::skipSilenceSavedInAll(), 3600 + onItem, 0.01);
    // Folding it in early (as the window does before it writes the
    // settings at exit) counts it once.
    playback::skipSilenceFoldSaved();
    EXPECT_NEAR(appSettings().skipSilenceSavedSeconds, 3600 + onItem, 0.01);
    EXPECT_NEAR(playback::skipSilenceSavedInAll(), 3600 + onItem, 0.01);
    spoken();
    playback::speakSkipSilenceSaved();
    ASSERT_TRUE(waitUntil([&] { return !said_->empty(); }));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Skip silence saved 19 seconds on this item, 1 hour in all"});
    EXPECT_NE(playback::whereAmIDetailed(0, 0).find("Skip silence mild, saved 19 seconds"), std::string::npos);

    // The next item starts at 0; the total went into the settings file.
    ASSERT_TRUE(playbacktest::openAndWait(file));
    EXPECT_EQ(playback::skipSilenceSavedOnItem(), 0);
    ASSERT_TRUE(saveSettings());
    appSettings() = AppSettings{};
    loadSettings();
    EXPECT_NEAR(appSettings().skipSilenceSavedSeconds, 3600 + onItem, 0.1);
    EXPECT_EQ(appSettings().skipSilenceLevel, 1);
    playback::stop();
    std::filesystem::remove(file);
}

// Q pressed while an item plays puts the cutter on the stream that plays.
TEST_F(SkipSilenceCommands, TurnedOnWhilePlayingCutsTheGapsThatFollow) {
    std::vector<float> samples;
    for (int i = 0; i < 22 * kRate; ++i) {
        const bool sound = i < kRate || i >= 21 * kRate;
        for (int c = 0; c < kChannels; ++c) samples.push_back(sound ? 0.3f * float(std::sin(2 * M_PI * 440 * i / kRate)) : 0.0f);
    }
    const std::string file = dir_ + "/gap.wav";
    ASSERT_TRUE(ts::writeWav(file, samples, kRate, kChannels));
    ASSERT_TRUE(playbacktest::openAndWait(file));
    EXPECT_EQ(playback::skipSilenceSavedOnItem(), 0);
    playback::setSkipSilenceLevel(2);
    al::setNoSoundSpeed(0);
    ASSERT_TRUE(waitUntil([] { return playState() == al::Active::Stopped; }));
    // What was read ahead before the key (a few seconds at most) plays as it was.
    EXPECT_GT(playback::skipSilenceSavedOnItem(), 10);
    EXPECT_NEAR(position(), 22, 0.1);
    playback::stop();
    std::filesystem::remove(file);
}

// A live stream: a station that sounds for a second, then pauses for four,
// sent as radio servers send it (no header that gives a length).
TEST_F(SkipSilenceCommands, CutsTheGapsOfALiveStream) {
    const std::string mp3 = dir_ + "/pauses.mp3";
    ASSERT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "aevalsrc=0.3*sin(2*PI*440*t)*lt(mod(t\\,5)\\,1):s=44100:d=5", "-ac", "2", "-b:a",
                              "128k", "-write_xing", "0", "-id3v2_version", "0", mp3}),
              0);
    const std::string body = ts::readFile(mp3);
    ts::IcyServer server([&](const std::string&) {
        ts::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = body;
        r.loop = true;
        return r;
    });
    playback::setSkipSilenceLevel(2);
    al::setNoSoundSpeed(0);
    ASSERT_TRUE(playbacktest::openUrlAndWait(server.url(), true));
    ASSERT_TRUE(playback::engine().live());
    EXPECT_TRUE(waitUntil([] { return playback::skipSilenceSavedOnItem() > 10; }));
    playback::stop();
}

TEST(SkipSilenceText, SpokenDurations) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 seconds"}, {1, "1 second"}, {59.6, "1 minute"}, {72, "1 minute 12 seconds"},
        {3600, "1 hour"}, {7380, "2 hours 3 minutes"}, {7385, "2 hours 3 minutes"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(playback::spokenDuration(seconds), text) << seconds;
}

}  // namespace
