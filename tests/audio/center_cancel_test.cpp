// Stereo width and center cancel on signals made in memory, measured as
// levels per channel and as the delay of the spectral path.
#include "audio/center_cancel.h"
#include "audio/stereo_width.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using testsupport::rms;
using Buf = std::vector<float>;

constexpr int kRate = 44100;

// A stereo sine with its own amplitude on each channel.
Buf stereoSine(double seconds, double freq, double ampL, double ampR) {
    size_t frames = size_t(seconds * kRate);
    Buf b(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        double v = std::sin(2 * M_PI * freq * double(f) / kRate);
        b[2 * f] = float(ampL * v);
        b[2 * f + 1] = float(ampR * v);
    }
    return b;
}

Buf noise(size_t frames, int channels, unsigned seed = 99) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    Buf b(frames * size_t(channels));
    for (float& v : b) v = dist(gen);
    return b;
}

// Odd block size, so block edges fall everywhere in the frames.
void cancel(CenterCanceller& cc, Buf& b, int channels, float amount, size_t block = 333) {
    size_t frames = b.size() / size_t(channels);
    for (size_t f = 0; f < frames; f += block)
        cc.process(b.data() + f * size_t(channels), uint32_t(std::min(block, frames - f)), channels, amount);
}

Buf framesFrom(const Buf& b, size_t fromFrame) { return Buf(b.begin() + long(fromFrame * 2), b.end()); }

double db(double ratio) { return 20 * std::log10(ratio); }

TEST(StereoWidth, ScalesTheSideSignal) {
    const Buf in = noise(4096, 2);
    for (float width : {0.0f, 0.5f, 1.0f, 2.0f}) {
        Buf out = in;
        applyStereoWidth(out.data(), 4096, 2, width);
        for (size_t f = 0; f < 4096; ++f) {
            const float l = in[2 * f], r = in[2 * f + 1];
            float mid = (l + r) / 2, side = (l - r) / 2;
            ASSERT_NEAR(out[2 * f] + out[2 * f + 1], 2 * mid, 1e-6f) << width;
            ASSERT_NEAR(out[2 * f] - out[2 * f + 1], 2 * side * width, 1e-6f) << width;
        }
        if (width == 1) {
            EXPECT_EQ(out, in);
        }
    }
    // Width 0: both channels carry the same samples.
    Buf mono = in;
    applyStereoWidth(mono.data(), 4096, 2, 0);
    for (size_t f = 0; f < 4096; ++f) ASSERT_EQ(mono[2 * f], mono[2 * f + 1]);
}

TEST(StereoWidth, OtherChannelCountsPassUnchanged) {
    for (int channels : {1, 6}) {
        const Buf in = noise(1000, channels);
        Buf out = in;
        applyStereoWidth(out.data(), 1000, channels, 2.0f);
        EXPECT_EQ(out, in) << channels;
        CenterCanceller cc;
        cancel(cc, out, channels, 1.0f);
        cancel(cc, out, channels, -1.0f);
        EXPECT_EQ(out, in) << channels;
    }
}

TEST(CenterCancel, ZeroAndNegativeAmountsWorkInPlace) {
    const Buf in = noise(5000, 2);
    CenterCanceller cc;
    Buf out = in;
    cancel(cc, out, 2, 0.0f);
    EXPECT_EQ(out, in);

    cancel(cc, out, 2, -1.0f);  // both channels become the mid signal
    for (size_t f = 0; f < 5000; ++f) {
        ASSERT_EQ(out[2 * f], out[2 * f + 1]);
        ASSERT_NEAR(out[2 * f], (in[2 * f] + in[2 * f + 1]) / 2, 1e-6f);
    }

    out = in;
    cancel(cc, out, 2, -0.5f);  // half the side signal is left
    for (size_t f = 0; f < 5000; ++f)
        ASSERT_NEAR(out[2 * f] - out[2 * f + 1], (in[2 * f] - in[2 * f + 1]) / 2, 1e-6f);
}

// A gain of almost nothing removed shows the spectral path itself: the
// input comes back unchanged in level, exactly N - 1 frames late.
TEST(CenterCancel, SpectralPathDelaysByItsLatencyAtUnityGain) {
    const size_t frames = 6 * CenterCanceller::kFrameSize;
    const Buf in = noise(frames, 2);
    Buf out = in;
    CenterCanceller cc;
    cancel(cc, out, 2, 1e-6f);
    const size_t lat = CenterCanceller::kLatency;
    for (size_t i = 0; i < lat * 2; ++i) ASSERT_EQ(out[i], 0.0f) << "frame " << i / 2;
    // After the first frame has filled the overlap (the window's rise).
    double worst = 0;
    for (size_t f = lat + CenterCanceller::kFrameSize; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, double(std::fabs(out[2 * f + size_t(c)] - in[2 * (f - lat) + size_t(c)])));
    EXPECT_LT(worst, 0.005);
}

// Samples are gathered into frames and played out in runs; where the
// caller's blocks end (one frame, a hop exactly, more than a frame) must not
// change the output.
TEST(CenterCancel, OutputDoesNotDependOnBlockSize) {
    const Buf in = noise(4 * CenterCanceller::kFrameSize, 2);
    Buf reference = in;
    CenterCanceller first;
    cancel(first, reference, 2, 0.8f);
    for (size_t block : {size_t(1), size_t(CenterCanceller::kHop), size_t(CenterCanceller::kFrameSize + 7)}) {
        CenterCanceller cc;
        Buf out = in;
        cancel(cc, out, 2, 0.8f, block);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], reference[i]) << "block " << block << ", sample " << i;
    }
}

TEST(CenterCancel, FullAmountRemovesTheCentreAndKeepsTheSides) {
    const double seconds = 2;
    const size_t settle = 2 * CenterCanceller::kFrameSize;  // latency plus one frame of overlap
    struct Case {
        double ampL, ampR;
        double minDb, maxDb;  // output level against the input, per channel that sounds
    } cases[] = {
        {0.5, 0.5, -400, -20},  // centre: removed
        {0.5, 0.0, -3, 0.5},    // hard left: kept (about -2.5 dB)
        {0.0, 0.5, -3, 0.5},    // hard right: kept
    };
    for (const Case& c : cases) {
        for (double freq : {440.0, 1234.5}) {
            const Buf in = stereoSine(seconds, freq, c.ampL, c.ampR);
            Buf out = in;
            CenterCanceller cc;
            cancel(cc, out, 2, 1.0f);
            const Buf tail = framesFrom(out, settle), ref = framesFrom(in, settle);
            for (int ch = 0; ch < 2; ++ch) {
                const double inLevel = rms(ref, 2, ch);
                const double outLevel = rms(tail, 2, ch);
                if (inLevel == 0) {
                    // The gains act on the mid signal of a hard-panned
                    // source too, so some of it (phase inverted) reaches
                    // the other side: a quarter of its level.
                    EXPECT_LT(db(outLevel / rms(ref, 2, 1 - ch)), -11) << c.ampL << "/" << c.ampR << " ch " << ch;
                    continue;
                }
                const double change = db(std::max(outLevel, 1e-12) / inLevel);
                EXPECT_GE(change, c.minDb) << c.ampL << "/" << c.ampR << " " << freq << " Hz ch " << ch;
                EXPECT_LE(change, c.maxDb) << c.ampL << "/" << c.ampR << " " << freq << " Hz ch " << ch;
            }
        }
    }
}

// A centre voice over a stereo backing: the voice goes, the backing's
// side content stays.
TEST(CenterCancel, RemovesTheCentreOfAMix) {
    const size_t frames = size_t(2 * kRate);
    const Buf voice = stereoSine(2, 700, 0.4, 0.4);
    const Buf backing = noise(frames, 2, 7);  // independent channels
    Buf mix(frames * 2);
    for (size_t i = 0; i < mix.size(); ++i) mix[i] = voice[i] + 0.1f * backing[i];
    CenterCanceller cc;
    cancel(cc, mix, 2, 1.0f);
    const Buf tail = framesFrom(mix, 2 * CenterCanceller::kFrameSize);
    const double voiceBefore = testsupport::toneEnergy(voice, 2, kRate, 700);
    const double voiceAfter = testsupport::toneEnergy(tail, 2, kRate, 700);
    EXPECT_LT(10 * std::log10(voiceAfter / voiceBefore), -20);
    // What is left is mostly the backing's side signal (its level at 0.1 x
    // uniform noise is about 0.029 rms).
    EXPECT_GT(rms(tail, 2), 0.005);
}

}  // namespace
