/*
 * Checks time stretching at three levels: choosing and sharing processors, raw tempo streams
 * pulled as decoding channels, and processors attached to a source and played on the no-sound
 * device. The fixture writes one tone for the suite, keeps the output open between its tests and
 * puts the global selection, settings record and device speed back after each. Expected lengths
 * and pitches follow from the tone's known duration and frequency. Ownership runs through the
 * attach tests: an accepted source is freed together with the stream made from it, while a refused
 * one stays with the caller.
 */
#include "audio/tempo_processor.h"
#include "persistence/app_settings.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// At 44100 Hz this makes 132300 source frames, the figure the length checks scale from.
constexpr double kToneSeconds = 3.0;
constexpr double kToneFreq = 440.0;
constexpr int kRate = 44100;
constexpr int kChannels = 2;

// Shared by every test that needs the layer: the no-sound output and one
// stereo tone file.
class TempoLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tonePath_ = testsupport::tempDir("tempo-processor") + "/tone.wav";
        // Only the result is stored here; SetUp asserts it, so each test of the suite stops with
        // the reason instead of running on a tone that was not written.
        toneOk_ = testsupport::makeTone(tonePath_, kToneSeconds, kToneFreq, 0.5, kRate, kChannels);
    }

    // The output is freed once for the whole suite, which is why SetUp has to accept an output
    // that is already open.
    static void TearDownTestSuite() { al::freeOutput(); }

    void SetUp() override {
        ASSERT_TRUE(toneOk_) << "ffmpeg could not write " << tonePath_;
        // The first test opens the output; for later ones init fails with Already, which counts as
        // success here.
        ASSERT_TRUE(al::init(0) || al::lastError() == al::Error::Already);
    }

    void TearDown() override {
        // All of this is global state that would leak into the next test: the shared processor
        // with its streams, the selected algorithm, the settings record, and the device speed that
        // playToEnd changes.
        releaseTempoProcessor();
        setTempoAlgorithm(0);
        appSettings() = AppSettings{};
        al::setNoSoundSpeed(1);
    }

    static al::Handle openSource() {
        al::Handle h = al::streamCreateFile(tonePath_, al::StreamDecode | al::SampleFloat);
        EXPECT_NE(h, 0u) << al::errorName(al::lastError());
        return h;
    }

    // Stopped alone proves nothing, since a valid stream that was never played is stopped too; the
    // Handle error tells the two apart. The error has to be read right after the query, as it
    // belongs to the latest call, so keep this order of operands.
    static bool isFreed(al::Handle h) {
        return al::channelIsActive(h) == al::Active::Stopped && al::lastError() == al::Error::Handle;
    }

    // Drains a decoding channel. The layer counts in bytes: a return of 16384 is 4096 floats, or
    // 2048 stereo frames.
    static std::vector<float> pullAll(al::Handle ch) {
        std::vector<float> all, chunk(4096 * kChannels);
        for (;;) {
            uint32_t got = al::channelGetData(ch, chunk.data(), uint32_t(chunk.size() * sizeof(float)));
            // DataError comes back in the same unsigned value as a byte count, so it must be ruled
            // out before the insert uses it as a length. An error ends the loop just like the
            // normal end; callers notice it by the number of frames.
            if (got == 0 || got == al::DataError) break;
            all.insert(all.end(), chunk.begin(), chunk.begin() + got / sizeof(float));
        }
        return all;
    }

    static inline std::string tonePath_;
    static inline bool toneOk_ = false;
};

// Returns a double so that ratios between lengths are not truncated.
double frames(const std::vector<float>& interleaved) {
    return double(interleaved.size()) / kChannels;
}

// ---------------------------------------------------------------- module ---

TEST(TempoModule, SelectionIsLimitedToKnownEnginesAndCreatesTheirProcessors) {
    // An unknown number, too high or negative, selects algorithm 0 rather than keeping the
    // previous choice.
    setTempoAlgorithm(9);
    EXPECT_EQ(selectedTempoAlgorithm(), 0);
    setTempoAlgorithm(-1);
    EXPECT_EQ(selectedTempoAlgorithm(), 0);
    setTempoAlgorithm(2);
    EXPECT_EQ(selectedTempoAlgorithm(), 2);

    TempoProcessor* p = currentTempoProcessor();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getAlgorithm(), 2);
    EXPECT_EQ(currentTempoProcessor(), p);  // one shared processor

    // Each pair is the algorithm asked for and the one expected: 5 is unknown and yields 0. These
    // processors belong to the caller and are separate from the shared one.
    for (auto [algorithm, made] : {std::pair{0, 0}, {1, 1}, {2, 2}, {5, 0}}) {
        auto p = createTempoProcessor(algorithm);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getAlgorithm(), made) << algorithm;
    }
    // This test runs without the fixture, so it has to restore the global selection itself.
    releaseTempoProcessor();
    setTempoAlgorithm(0);
}

TEST(TempoModule, ReleaseThenCurrentGivesAFreshProcessor) {
    // Both values differ from the defaults 0 and 1, so a processor that survived the release would
    // show up below. Pointers obtained before a release must not be used after it.
    currentTempoProcessor()->setTempo(30);
    currentTempoProcessor()->setRate(1.5f);
    releaseTempoProcessor();
    releaseTempoProcessor();  // harmless when there is none

    TempoProcessor* fresh = currentTempoProcessor();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getTempo(), 0.0f);
    EXPECT_EQ(fresh->getRate(), 1.0f);
    EXPECT_FALSE(fresh->isActive());
    releaseTempoProcessor();
}

// Without a stream the setters only store their values, ready for a later attach, and every query
// answers zero.
TEST(SoundTouchProcessorDetached, KeepsSettingsAndReportsNothing) {
    SoundTouchProcessor p;
    p.setTempo(25);
    p.setPitch(-3);
    p.setRate(0.5f);
    EXPECT_EQ(p.getTempo(), 25.0f);
    EXPECT_EQ(p.getPitch(), -3.0f);
    EXPECT_EQ(p.getRate(), 0.5f);

    EXPECT_FALSE(p.isActive());
    EXPECT_EQ(p.getSourceChannel(), 0u);
    EXPECT_EQ(p.getLength(), 0.0);
    EXPECT_EQ(p.getPosition(), 0.0);
    // Without a stream the layer must not even be asked (it would record a
    // Handle error).
    al::setLastError(al::Error::Ok);
    p.setPosition(1.0);
    EXPECT_EQ(al::lastError(), al::Error::Ok);
    EXPECT_EQ(p.getPosition(), 0.0);
    p.detach();
    EXPECT_EQ(al::lastError(), al::Error::Ok);
}

// ------------------------------------------------- tempo streams, offline ---

struct OfflineCase {
    const char* what;
    // Tempo is a change in percent and pitch is in semitones: +100 plays twice as fast, -50 half
    // as fast, and +12 is one octave up.
    float tempo, pitch, freqFactor;  // freqFactor x source rate -> TempoFreq
    // The frame ratio is 1 / ((1 + tempo / 100) x freqFactor) and the pitch ratio 2^(pitch / 12) x
    // freqFactor. Tempo -50 gives 1 / 0.5 = 2 times the frames at the same pitch; a factor of 2
    // halves the frames and doubles the pitch.
    double frameRatio, pitchRatio;   // expected output vs the source
};

TEST_F(TempoLayerTest, DecodingTempoStreamChangesLengthAndPitchAsAsked) {
    const OfflineCase cases[] = {
        {"tempo +100", 100, 0, 1, 0.5, 1},
        {"tempo -50", -50, 0, 1, 2.0, 1},
        {"pitch +12", 0, 12, 1, 1.0, 2},
        {"rate 2.0", 0, 0, 2, 0.5, 2},
    };
    const double sourceFrames = kToneSeconds * kRate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        al::Handle src = openSource();
        // StreamDecode lets the test pull the data itself, and FxFreeSource hands the source over
        // to the new stream.
        al::Handle t = al::tempoCreate(src, al::StreamDecode | al::SampleFloat | al::FxFreeSource |
                                                al::TempoAlgoCubic);
        ASSERT_NE(t, 0u) << al::errorName(al::lastError());
        ASSERT_TRUE(al::channelSetAttribute(t, al::Attrib::Tempo, c.tempo));
        ASSERT_TRUE(al::channelSetAttribute(t, al::Attrib::TempoPitch, c.pitch));
        // TempoFreq is an absolute rate, not a factor: the last case sets 88200. The output is
        // still analysed at 44100, so the 440 Hz tone is expected at 880 Hz.
        ASSERT_TRUE(al::channelSetAttribute(t, al::Attrib::TempoFreq, c.freqFactor * kRate));

        std::vector<float> out = pullAll(t);
        EXPECT_NEAR(frames(out) / sourceFrames, c.frameRatio, 0.02 * c.frameRatio);
        EXPECT_NEAR(testsupport::peakFrequency(out, kChannels, kRate), kToneFreq * c.pitchRatio,
                    0.02 * kToneFreq * c.pitchRatio);
        // Only the tempo stream is freed here; the source has to go with it.
        al::streamFree(t);
        EXPECT_TRUE(isFreed(src));
    }
}

// ------------------------------------------------ the processor, attached ---

struct AttachCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*configure)(AppSettings&);
    al::Attrib attrib;
    float expected;
};

// The cases pin the accepted ranges: filter length 8 to 128, sequence 0 to 200, seek window up to
// 100 and overlap up to 50. Values are read back from the stream, which proves that they arrived
// there and not just in the record.
TEST_F(TempoLayerTest, AttachAppliesSoundTouchTuningClampedFromTheRecord) {
    const AttachCase cases[] = {
        {"filter length below range", [](AppSettings& s) { s.stAaFilterLength = 4; },
         al::Attrib::TempoAaFilterLength, 8},
        {"filter length above range", [](AppSettings& s) { s.stAaFilterLength = 500; },
         al::Attrib::TempoAaFilterLength, 128},
        {"filter length as set", [](AppSettings& s) { s.stAaFilterLength = 64; },
         al::Attrib::TempoAaFilterLength, 64},
        {"anti-alias off", [](AppSettings& s) { s.stAntiAliasFilter = false; },
         al::Attrib::TempoUseAaFilter, 0},
        {"anti-alias on", [](AppSettings& s) { s.stAntiAliasFilter = true; },
         al::Attrib::TempoUseAaFilter, 1},
        {"quick algorithm", [](AppSettings& s) { s.stQuickAlgorithm = true; },
         al::Attrib::TempoUseQuickAlgo, 1},
        {"sequence negative", [](AppSettings& s) { s.stSequenceMs = -5; },
         al::Attrib::TempoSequenceMs, 0},
        {"sequence too long", [](AppSettings& s) { s.stSequenceMs = 300; },
         al::Attrib::TempoSequenceMs, 200},
        {"sequence as set", [](AppSettings& s) { s.stSequenceMs = 60; },
         al::Attrib::TempoSequenceMs, 60},
        {"seek window too long", [](AppSettings& s) { s.stSeekWindowMs = 150; },
         al::Attrib::TempoSeekWindowMs, 100},
        {"seek window as set", [](AppSettings& s) { s.stSeekWindowMs = 20; },
         al::Attrib::TempoSeekWindowMs, 20},
        {"overlap too long", [](AppSettings& s) { s.stOverlapMs = 60; },
         al::Attrib::TempoOverlapMs, 50},
        {"overlap as set", [](AppSettings& s) { s.stOverlapMs = 12; },
         al::Attrib::TempoOverlapMs, 12},
        {"prevent click", [](AppSettings& s) { s.stPreventClick = true; },
         al::Attrib::TempoPreventClick, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a default record keeps one case's setting out of the next.
        appSettings() = AppSettings{};
        c.configure(appSettings());
        SoundTouchProcessor p;
        al::Handle out = p.attach(openSource(), float(kRate));
        ASSERT_NE(out, 0u);
        // No case expects a negative value, so a result that was never written cannot pass.
        float value = -1;
        ASSERT_TRUE(al::channelGetAttribute(out, c.attrib, value));
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(TempoLayerTest, AttachUsesTheInterpolationChosenInTheRecord) {
    const struct {
        int setting;
        uint32_t flag;
    } cases[] = {{0, al::TempoAlgoLinear}, {1, al::TempoAlgoCubic}, {2, al::TempoAlgoShannon}};
    // Masking with all three flags makes the comparison also fail when a second interpolation is
    // set beside the chosen one.
    const uint32_t allAlgos = al::TempoAlgoLinear | al::TempoAlgoCubic | al::TempoAlgoShannon;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        appSettings().stAlgorithm = c.setting;
        SoundTouchProcessor p;
        al::Handle out = p.attach(openSource(), float(kRate));
        ASSERT_NE(out, 0u);
        al::ChannelInfo info;
        ASSERT_TRUE(al::channelGetInfo(out, info));
        EXPECT_EQ(info.flags & allAlgos, c.flag);
        EXPECT_NE(info.flags & al::FxFreeSource, 0u);
        EXPECT_EQ(info.flags & al::StreamDecode, 0u);  // the processor's stream is played
    }
}

TEST_F(TempoLayerTest, SettingsMadeBeforeAndAfterAttachReachTheStream) {
    SoundTouchProcessor p;
    p.setTempo(25);
    p.setPitch(-3);
    p.setRate(1.5f);
    const float sampleRate = 48000;  // the rate given to attach, not the file's, scales TempoFreq
    al::Handle out = p.attach(openSource(), sampleRate);
    ASSERT_NE(out, 0u);

    // The lambda returns a value, so it cannot use ASSERT; -999 makes a failed read fail the
    // comparison as well.
    auto attrib = [&](al::Attrib a) {
        float v = -999;
        EXPECT_TRUE(al::channelGetAttribute(out, a, v));
        return v;
    };
    EXPECT_EQ(attrib(al::Attrib::Tempo), 25.0f);
    EXPECT_EQ(attrib(al::Attrib::TempoPitch), -3.0f);
    // 1.5 x 48000 = 72000; scaling by the file's own rate would give 66150.
    EXPECT_EQ(attrib(al::Attrib::TempoFreq), 1.5f * sampleRate);

    // With a stream attached the setters take effect at once, without a new attach.
    p.setTempo(-40);
    p.setPitch(5);
    p.setRate(0.5f);
    EXPECT_EQ(attrib(al::Attrib::Tempo), -40.0f);
    EXPECT_EQ(attrib(al::Attrib::TempoPitch), 5.0f);
    EXPECT_EQ(attrib(al::Attrib::TempoFreq), 0.5f * sampleRate);
}

// Plays the processor's stream on the no-sound device as fast as it will go
// and keeps everything that passes through it.
std::vector<float> playToEnd(al::Handle out) {
    // Guards both the samples and the end flag, which the procedures write while this function
    // waits.
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::vector<float> heard;
    // Both procedures are installed before play starts, so neither the first samples nor an early
    // end is missed. The buffer holds n frames, hence n x ch floats.
    al::Handle dsp = al::channelSetDsp(
        out,
        [&](al::Handle, al::Handle, float* buf, uint32_t n, int ch) {
            std::lock_guard lock(m);
            heard.insert(heard.end(), buf, buf + size_t(n) * size_t(ch));
        },
        0);
    al::Handle sync = al::channelSetSync(out, al::SyncType::End, [&](al::Handle, al::Handle) {
        std::lock_guard lock(m);
        ended = true;
        cv.notify_all();
    });
    al::setNoSoundSpeed(0);
    EXPECT_TRUE(al::channelPlay(out, true));
    std::unique_lock lock(m);
    // The limit only keeps a broken layer from hanging the suite.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }));
    // The procedures take this mutex, so holding it while the channel is stopped could deadlock
    // with one still running.
    lock.unlock();
    // The procedures refer to this frame's locals.
    al::channelStop(out);
    al::channelRemoveDsp(out, dsp);
    al::channelRemoveSync(out, sync);
    return heard;
}

TEST_F(TempoLayerTest, TempoAndPitchSetBeforeAttachAreHeard) {
    SoundTouchProcessor p;
    p.setTempo(25);
    p.setPitch(12);
    al::Handle out = p.attach(openSource(), float(kRate));
    ASSERT_NE(out, 0u);

    std::vector<float> heard = playToEnd(out);
    // Tempo +25 divides the length by 1.25: 132300 / 1.25 = 105840 frames, with 2 % tolerance.
    const double expectedFrames = kToneSeconds * kRate / 1.25;
    EXPECT_NEAR(frames(heard), expectedFrames, 0.02 * expectedFrames);
    EXPECT_NEAR(testsupport::peakFrequency(heard, kChannels, kRate), 2 * kToneFreq,
                0.02 * 2 * kToneFreq);
}

TEST_F(TempoLayerTest, AttachedStreamPlaysSeeksAndIsFreedWithItsSource) {
    SoundTouchProcessor p;
    p.setTempo(50);  // positions and length stay in source time
    al::Handle src = openSource();
    al::Handle out = p.attach(src, float(kRate));
    ASSERT_NE(out, 0u);
    EXPECT_TRUE(p.isActive());
    EXPECT_EQ(p.getSourceChannel(), src);

    ASSERT_TRUE(al::channelPlay(out, true));
    EXPECT_EQ(al::channelIsActive(out), al::Active::Playing);
    // Still 3 seconds, although at tempo +50 the stream plays for only 2.
    EXPECT_NEAR(p.getLength(), kToneSeconds, 0.05);

    al::channelPause(out);  // keep the heard position still while it is read
    p.setPosition(1.0);
    EXPECT_NEAR(p.getPosition(), 1.0, 0.05);
    // A negative position is taken as the start.
    p.setPosition(-2.0);
    EXPECT_NEAR(p.getPosition(), 0.0, 0.05);

    p.detach();
    EXPECT_TRUE(isFreed(out));
    EXPECT_TRUE(isFreed(src));
    EXPECT_FALSE(p.isActive());
    EXPECT_EQ(p.getSourceChannel(), 0u);
    EXPECT_EQ(p.getLength(), 0.0);
}

TEST_F(TempoLayerTest, EveryWayOfLettingGoFreesTheStreams) {
    // Declared outside the block so that the handles can still be queried once the destructor has
    // run.
    al::Handle src, out;
    {
        SoundTouchProcessor p;
        src = openSource();
        out = p.attach(src, float(kRate));
        ASSERT_NE(out, 0u);
    }
    EXPECT_TRUE(isFreed(out)) << "destructor";
    EXPECT_TRUE(isFreed(src)) << "destructor";

    src = openSource();
    out = currentTempoProcessor()->attach(src, float(kRate));
    ASSERT_NE(out, 0u);
    releaseTempoProcessor();
    EXPECT_TRUE(isFreed(out)) << "release";
    EXPECT_TRUE(isFreed(src)) << "release";

    SoundTouchProcessor p;
    al::Handle firstSrc = openSource();
    al::Handle first = p.attach(firstSrc, float(kRate));
    al::Handle second = p.attach(openSource(), float(kRate));
    ASSERT_NE(second, 0u);
    EXPECT_TRUE(isFreed(first)) << "second attach";
    EXPECT_TRUE(isFreed(firstSrc)) << "second attach";
    // Guards against a second attach that frees its own new stream along with the old one.
    EXPECT_FALSE(isFreed(second));
}

// Every engine owns what it attached in the same way: whichever way it lets
// go while the stream plays, the played stream and its source are both
// freed (once: the sanitizer build catches a second free of either), and
// a source it refused stays the caller's.
TEST_F(TempoLayerTest, EveryEngineFreesThePlayedStreamAndItsSourceWhenItLetsGo) {
    enum class LetGo { Detach, Reattach, Destroy, Release };
    for (int algorithm : {0, 1, 2}) {
        for (LetGo way : {LetGo::Detach, LetGo::Reattach, LetGo::Destroy, LetGo::Release}) {
            SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << ", way " << int(way));
            // Matters only for Release, which goes through the shared processor. Release is also
            // the last way tried, so the next algorithm finds no shared processor left over from
            // this one.
            setTempoAlgorithm(algorithm);
            std::unique_ptr<TempoProcessor> owned = createTempoProcessor(algorithm);
            TempoProcessor* p = way == LetGo::Release ? currentTempoProcessor() : owned.get();
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->getAlgorithm(), algorithm);
            const al::Handle src = openSource();
            const al::Handle out = p->attach(src, float(kRate));
            ASSERT_NE(out, 0u);
            EXPECT_EQ(p->getSourceChannel(), src);
            // Letting go has to work in the middle of playback, not just on an idle stream.
            ASSERT_TRUE(al::channelPlay(out, false));
            al::Handle next = 0, nextSrc = 0;
            switch (way) {
                case LetGo::Detach: p->detach(); break;
                case LetGo::Reattach:
                    nextSrc = openSource();
                    next = p->attach(nextSrc, float(kRate));
                    ASSERT_NE(next, 0u);
                    break;
                case LetGo::Destroy: owned.reset(); break;
                case LetGo::Release: releaseTempoProcessor(); break;
            }
            EXPECT_TRUE(isFreed(out));
            EXPECT_TRUE(isFreed(src));
            // Only Reattach sets these. The new pair must outlive the old one and then go with the
            // processor itself.
            if (next) {
                EXPECT_FALSE(isFreed(next));
                EXPECT_FALSE(isFreed(nextSrc));
                owned.reset();
                EXPECT_TRUE(isFreed(next));
                EXPECT_TRUE(isFreed(nextSrc));
            }
        }
        // A played (non-decoding) channel is refused and left alone.
        auto p = createTempoProcessor(algorithm);
        const al::Handle played = al::streamCreateFile(tonePath_, 0);
        ASSERT_NE(played, 0u);
        EXPECT_EQ(p->attach(played, float(kRate)), 0u);
        EXPECT_EQ(p->getSourceChannel(), 0u);
        // Destroying the processor after a refusal must not touch the channel, so the test frees
        // it itself.
        p.reset();
        EXPECT_FALSE(isFreed(played)) << "algorithm " << algorithm;
        al::streamFree(played);
    }
}

TEST_F(TempoLayerTest, FailedAttachLeavesNothingPlayingAndTheSourceWithTheCaller) {
    SoundTouchProcessor p;
    p.setTempo(10);
    // A played (non-decoding) channel cannot feed a tempo stream.
    al::Handle played = al::streamCreateFile(tonePath_, 0);
    ASSERT_NE(played, 0u);
    EXPECT_EQ(p.attach(played, float(kRate)), 0u);
    EXPECT_FALSE(p.isActive());
    EXPECT_EQ(p.getLength(), 0.0);
    // A refused attach keeps the settings, so they still apply to the next source.
    EXPECT_EQ(p.getTempo(), 10.0f);
    EXPECT_FALSE(isFreed(played));
    al::streamFree(played);

    // Handle 0, which a failed open returns, is refused in the same way.
    EXPECT_EQ(p.attach(0, float(kRate)), 0u);
    EXPECT_FALSE(p.isActive());
}

}  // namespace
