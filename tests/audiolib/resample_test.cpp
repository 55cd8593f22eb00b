// Whole-buffer rate conversion: where a click lands, what a tone keeps,
// how long the result is, and the calls it refuses.
#include "audiolib/audiolib.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

namespace ts = testsupport;
using Buf = std::vector<float>;

size_t loudestFrame(const Buf& b, int channels, int channel) {
    size_t best = 0;
    for (size_t f = 0; f < b.size() / size_t(channels); ++f)
        if (std::fabs(b[f * size_t(channels) + size_t(channel)]) > std::fabs(b[best * size_t(channels) + size_t(channel)]))
            best = f;
    return best;
}

TEST(Resample, AClickLandsAtItsTimeAndTheLengthFollowsTheRatio) {
    struct Case {
        int from, to;
    };
    for (Case c : {Case{48000, 44100}, Case{44100, 48000}, Case{22050, 96000}}) {
        // Left: a click at 0.1 s; right: one at 0.25 s.
        const size_t frames = size_t(c.from) / 2;
        Buf in(frames * 2, 0.0f);
        in[2 * size_t(c.from / 10)] = 1;
        in[2 * size_t(c.from / 4) + 1] = 1;
        Buf out;
        ASSERT_TRUE(al::resampleAudio(in.data(), frames, 2, c.from, c.to, out)) << c.from;
        EXPECT_EQ(al::lastError(), al::Error::Ok);
        EXPECT_EQ(out.size(), size_t(c.to / 2) * 2) << c.from << " -> " << c.to;
        // Within a frame and a half of where the click falls at the new
        // rate (a click upsampled spreads over a few frames).
        const double ratio = double(c.to) / c.from;
        EXPECT_NEAR(double(loudestFrame(out, 2, 0)), (c.from / 10) * ratio, 1.5) << c.from << " -> " << c.to;
        EXPECT_NEAR(double(loudestFrame(out, 2, 1)), (c.from / 4) * ratio, 1.5) << c.from << " -> " << c.to;
    }
}

TEST(Resample, AToneKeepsItsPitchAndLevel) {
    const int from = 44100, to = 48000;
    Buf in(static_cast<size_t>(from), 0.0f);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / from));
    Buf out;
    ASSERT_TRUE(al::resampleAudio(in.data(), in.size(), 1, from, to, out));
    // Away from the ends, where the filter meets silence.
    const Buf middle(out.begin() + 2000, out.end() - 2000);
    EXPECT_NEAR(ts::peakFrequency(middle, 1, to), 1000, 5);
    EXPECT_NEAR(20 * std::log10(ts::rms(middle, 1) / (0.5 / std::sqrt(2.0))), 0, 0.1);
}

TEST(Resample, EqualRatesCopyAndBadArgumentsAreRefused) {
    const Buf in = {0.1f, -0.2f, 0.3f, -0.4f};
    Buf out;
    ASSERT_TRUE(al::resampleAudio(in.data(), 2, 2, 44100, 44100, out));
    EXPECT_EQ(out, in);
    ASSERT_TRUE(al::resampleAudio(nullptr, 0, 1, 8000, 44100, out));
    EXPECT_TRUE(out.empty());
    struct Case {
        int channels, from, to;
    };
    for (Case c : {Case{0, 44100, 48000}, Case{65, 44100, 48000}, Case{1, 0, 48000}, Case{1, 44100, -1},
                   Case{1, 44100, 2000000}}) {
        out = {9};
        EXPECT_FALSE(al::resampleAudio(in.data(), 1, c.channels, c.from, c.to, out));
        EXPECT_EQ(al::lastError(), al::Error::IllegalParam);
        EXPECT_EQ(out, Buf{9});
    }
}

}  // namespace
