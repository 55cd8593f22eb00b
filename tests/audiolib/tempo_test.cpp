// Tempo streams through the public interface (decoding streams, no device):
// the output at rate 1.0 against SoundTouch's full chain, switches between
// rates in the middle of a stream, and positions and seeks at every rate.
#include "audiolib/audiolib.h"
#include "support/fixtures.h"

#include <soundtouch/SoundTouch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kSeconds = 4.0;

// The player's own SoundTouch tuning.
void tune(al::Handle t) {
    al::channelSetAttribute(t, al::Attrib::TempoUseAaFilter, 1);
    al::channelSetAttribute(t, al::Attrib::TempoAaFilterLength, 32);
    al::channelSetAttribute(t, al::Attrib::TempoUseQuickAlgo, 0);
    al::channelSetAttribute(t, al::Attrib::TempoSequenceMs, 82);
    al::channelSetAttribute(t, al::Attrib::TempoSeekWindowMs, 28);
    al::channelSetAttribute(t, al::Attrib::TempoOverlapMs, 8);
}

class TempoStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string dir = testsupport::tempDir("tempo-stream");
        sweepPath_ = dir + "/sweep.wav";
        sweepOk_ = testsupport::makeSweep(sweepPath_, kSeconds, 200, 4000, 0.5, kRate, kChannels);
    }

    void SetUp() override {
        ASSERT_TRUE(sweepOk_) << "ffmpeg could not write " << sweepPath_;
    }

    static al::Handle openSweep() {
        al::Handle h = al::streamCreateFile(sweepPath_, al::StreamDecode | al::SampleFloat);
        EXPECT_NE(h, 0u) << al::errorName(al::lastError());
        return h;
    }

    static al::Handle openTempo(float tempo) {
        al::Handle t = al::tempoCreate(openSweep(), al::StreamDecode | al::SampleFloat | al::FxFreeSource |
                                                        al::TempoAlgoCubic);
        EXPECT_NE(t, 0u) << al::errorName(al::lastError());
        tune(t);
        al::channelSetAttribute(t, al::Attrib::Tempo, tempo);
        al::channelSetAttribute(t, al::Attrib::TempoFreq, kRate);
        return t;
    }

    // Up to `frames` frames (all when 0) pulled from a decoding stream.
    static std::vector<float> pull(al::Handle ch, size_t frames = 0) {
        std::vector<float> all, chunk(1024 * kChannels);
        while (frames == 0 || all.size() < frames * kChannels) {
            size_t want = chunk.size();
            if (frames) want = std::min(want, frames * kChannels - all.size());
            uint32_t got = al::channelGetData(ch, chunk.data(), uint32_t(want * sizeof(float)));
            if (got == 0 || got == al::DataError) break;
            all.insert(all.end(), chunk.begin(), chunk.begin() + got / sizeof(float));
        }
        return all;
    }

    static double positionSeconds(al::Handle ch) {
        return al::channelBytes2Seconds(ch, al::channelGetPosition(ch));
    }

    static inline std::string sweepPath_;
    static inline bool sweepOk_ = false;
};

size_t frameCount(const std::vector<float>& v) {
    return v.size() / kChannels;
}

// What SoundTouch's whole chain (rate transposer with its anti-alias filter,
// then the time stretch) makes of `in` with the same tuning.
std::vector<float> fullChain(const std::vector<float>& in, double tempoPercent) {
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(kChannels);
    st.setSetting(SETTING_USE_AA_FILTER, 1);
    st.setSetting(SETTING_AA_FILTER_LENGTH, 32);
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
    st.setSetting(SETTING_SEQUENCE_MS, 82);
    st.setSetting(SETTING_SEEKWINDOW_MS, 28);
    st.setSetting(SETTING_OVERLAP_MS, 8);
    st.setTempoChange(tempoPercent);
    std::vector<float> out;
    std::vector<float> buf(4096 * kChannels);
    auto drain = [&] {
        while (uint n = st.receiveSamples(buf.data(), 4096)) out.insert(out.end(), buf.begin(), buf.begin() + n * kChannels);
    };
    for (size_t at = 0; at < frameCount(in); at += 2048) {
        st.putSamples(in.data() + at * kChannels, uint(std::min<size_t>(2048, frameCount(in) - at)));
        drain();
    }
    st.flush();
    drain();
    return out;
}

// Largest sample difference between `a` and `b` moved by the best lag
// within +-64 frames (the full chain's filter delays its input), over the
// frames both cover.
double alignedDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double best = 1e9;
    for (int lag = -64; lag <= 64; ++lag) {
        double worst = 0;
        size_t n = frameCount(a);
        for (size_t i = 1000; i + 1000 < n; ++i) {
            int64_t j = int64_t(i) + lag;
            if (j < 0 || size_t(j) >= frameCount(b)) continue;
            for (int c = 0; c < kChannels; ++c)
                worst = std::max(worst, double(std::fabs(a[i * kChannels + c] - b[size_t(j) * kChannels + c])));
            if (worst >= best) break;
        }
        best = std::min(best, worst);
    }
    return best;
}

std::vector<float> slice(const std::vector<float>& v, size_t firstFrame, size_t frames) {
    firstFrame = std::min(firstFrame, frameCount(v));
    frames = std::min(frames, frameCount(v) - firstFrame);
    return {v.begin() + long(firstFrame * kChannels), v.begin() + long((firstFrame + frames) * kChannels)};
}

// Instantaneous frequency of the sweep fixture `seconds` into the recording.
double sweepFrequency(double seconds) {
    return 200 + (4000 - 200) * seconds / kSeconds;
}

TEST_F(TempoStream, AtRateOneTheOutputSoundsAsTheFullChainMakesIt) {
    al::Handle src = openSweep();
    std::vector<float> input = pull(src);
    al::streamFree(src);
    ASSERT_NEAR(double(frameCount(input)), kSeconds * kRate, 1);

    for (float tempo : {0.0f, 50.0f, -25.0f}) {
        SCOPED_TRACE(tempo);
        al::Handle t = openTempo(tempo);
        std::vector<float> out = pull(t);
        al::streamFree(t);
        std::vector<float> reference = fullChain(input, tempo);
        EXPECT_NEAR(double(frameCount(out)), double(frameCount(reference)), 2);
        if (tempo == 0) {
            // The full chain's filter at the Nyquist frequency only delays;
            // what remains is the rounding of its taps.
            EXPECT_LT(alignedDifference(out, reference), 1e-4);
            continue;
        }
        // Splice points may fall a few samples apart, so compare what is
        // heard: pitch and level window by window.
        const size_t window = 8192;
        for (size_t at = 0; at + window <= frameCount(reference); at += window) {
            SCOPED_TRACE(at);
            std::vector<float> a = slice(out, at, window), b = slice(reference, at, window);
            double fb = testsupport::peakFrequency(b, kChannels, kRate);
            EXPECT_NEAR(testsupport::peakFrequency(a, kChannels, kRate), fb, std::max(40.0, 0.02 * fb));
            EXPECT_NEAR(testsupport::rms(a, kChannels), testsupport::rms(b, kChannels), 0.05 * testsupport::rms(b, kChannels));
        }
    }
}

// Rate changes in the middle of a stream move between the time stretch
// alone and the full chain: nothing may be skipped or played twice, and the
// position keeps telling where in the recording the output is.
TEST_F(TempoStream, SwitchingRateMidStreamKeepsLengthAndPosition) {
    struct Step {
        const char* what;
        float pitch, freqFactor;
        size_t outFrames;  // pulled at this setting (0: to the end)
    };
    const Step steps[] = {
        {"stretch alone", 0, 1, 22050},
        {"rate 2.0", 0, 2, 11025},
        {"back to 1.0", 0, 1, 22050},
        {"pitch +7", 7, 1, 11025},
        {"back to 0", 0, 1, 0},
    };
    const double tempo = 1.5;
    al::Handle t = openTempo(50);
    double inputFrames = 0, outFrames = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        al::channelSetAttribute(t, al::Attrib::TempoPitch, step.pitch);
        al::channelSetAttribute(t, al::Attrib::TempoFreq, step.freqFactor * kRate);
        EXPECT_NEAR(positionSeconds(t), inputFrames / kRate, 0.03);
        double ratio = tempo * step.freqFactor;  // input frames per output frame
        std::vector<float> out = pull(t, step.outFrames);
        if (step.outFrames) {
            ASSERT_EQ(frameCount(out), step.outFrames);
            inputFrames += double(step.outFrames) * ratio;
            outFrames += double(step.outFrames);
            EXPECT_NEAR(positionSeconds(t), inputFrames / kRate, 0.03);
            // The sweep goes on where the recording is: no jump back to a
            // block start, no silence.
            std::vector<float> tail = slice(out, frameCount(out) - 4096, 4096);
            double centre = (inputFrames - 2048 * ratio) / kRate;
            double expect = sweepFrequency(centre) * std::pow(2.0, step.pitch / 12.0) * step.freqFactor;
            EXPECT_NEAR(testsupport::peakFrequency(tail, kChannels, kRate), expect, std::max(60.0, 0.04 * expect));
        } else {
            double rest = (kSeconds * kRate - inputFrames) / ratio;
            EXPECT_NEAR(double(frameCount(out)), rest, 0.01 * kSeconds * kRate / tempo);
            EXPECT_TRUE(al::channelIsActive(t) == al::Active::Stopped);
        }
    }
    al::streamFree(t);
}

TEST_F(TempoStream, SeeksLandWhereAskedWithAndWithoutTheFullChain) {
    for (float pitch : {0.0f, 5.0f}) {
        SCOPED_TRACE(pitch);
        al::Handle t = openTempo(50);
        al::channelSetAttribute(t, al::Attrib::TempoPitch, pitch);
        pull(t, 10000);  // something is inside SoundTouch when the seek comes
        for (double target : {2.0, 0.5, 3.0}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(al::channelSetPosition(t, al::channelSeconds2Bytes(t, target), al::PosFlush));
            EXPECT_NEAR(positionSeconds(t), target, 0.001);
            std::vector<float> out = pull(t, 11025);
            ASSERT_EQ(frameCount(out), 11025u);
            double heard = target + 11025 * 1.5 / kRate;
            EXPECT_NEAR(positionSeconds(t), heard, 0.03);
            double expect = sweepFrequency(heard - 2048 * 1.5 / kRate) * std::pow(2.0, pitch / 12.0);
            EXPECT_NEAR(testsupport::peakFrequency(slice(out, 11025 - 4096, 4096), kChannels, kRate), expect,
                        std::max(60.0, 0.04 * expect));
        }
        std::vector<float> rest = pull(t);
        double restInput = kSeconds * kRate - (3.0 * kRate + 11025 * 1.5);
        EXPECT_NEAR(double(frameCount(rest)), restInput / 1.5, 400);
        al::streamFree(t);
    }
}

}  // namespace
