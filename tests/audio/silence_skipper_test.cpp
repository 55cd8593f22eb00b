// Skip silence on synthetic signals: which gaps are cut and by how much, the
// fades at each cut, the map from output frames back to the recording, and
// the same through a real decoding channel of the layer (reads and seeks).
#include "audio/silence_skipper.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kTone = 0.3;   // amplitude of the speech stand-in
constexpr double kHold = 0.08;  // what the skipper counts as sound after a sound

// A signal built from pieces: tones and gaps.  A gap holds a faint tone
// (-60 dBFS) rather than digital silence, so a cut without a fade would
// show as a step.
struct Signal {
    std::vector<float> samples;
    void tone(double seconds, double amplitude = kTone, double freq = 440) {
        const size_t start = frames(), n = size_t(std::lround(seconds * kRate));
        for (size_t i = 0; i < n; ++i) {
            const float v = float(amplitude * std::sin(2 * M_PI * freq * double(start + i) / kRate));
            for (int c = 0; c < kChannels; ++c) samples.push_back(v);
        }
    }
    void gap(double seconds) { tone(seconds, 0.001, 1000); }
    size_t frames() const { return samples.size() / kChannels; }
};

// Feeds the skipper as the layer does (as much as it has room for, in
// pieces, pulling in between) and gives everything it hands out.
std::vector<float> run(SilenceSkipper& s, const std::vector<float>& in, size_t piece = 3000) {
    std::vector<float> out, buf(4096 * kChannels);
    size_t at = 0;
    const size_t total = in.size() / kChannels;
    while (at < total) {
        const size_t n = std::min({s.room(), piece, total - at});
        s.push(in.data() + at * kChannels, n);
        at += n;
        size_t got;
        while ((got = s.pull(buf.data(), 4096)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + got * kChannels);
    }
    s.finish();
    size_t got;
    while ((got = s.pull(buf.data(), 4096)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + got * kChannels);
    return out;
}

// Seconds a gap of `gap` seconds loses at `level`: the hold after the sound
// before it counts as sound, the rest is a silent run that keeps its share
// once longer than the level's minimum (a gap at the very start has no hold).
double expectedSaved(int level, double gap, bool atStart = false) {
    if (level == 0) return 0;
    const SkipSilenceParams p = skipSilenceParams(level);
    const double run = atStart ? gap : gap - kHold;
    return run > p.minGapSeconds ? run - p.keepSeconds : 0.0;
}

struct GapCase {
    const char* name;
    int level;
    double lead, gap, tail;  // seconds: tone, gap, tone (0 = none)
};

TEST(SilenceSkipper, CutsGapsLongerThanTheLevelsMinimum) {
    const GapCase cases[] = {
        {"medium, just under", 2, 1.0, 0.5 + kHold - 0.03, 1.0},
        {"medium, just over", 2, 1.0, 0.5 + kHold + 0.05, 1.0},
        {"medium, long", 2, 1.0, 4.0, 1.0},
        {"mild, just under", 1, 1.0, 1.0 + kHold - 0.03, 1.0},
        {"mild, just over", 1, 1.0, 1.0 + kHold + 0.05, 1.0},
        {"mild, long", 1, 1.0, 3.0, 1.0},
        {"strong, just under", 3, 1.0, 0.3 + kHold - 0.03, 1.0},
        {"strong, just over", 3, 1.0, 0.3 + kHold + 0.05, 1.0},
        {"off keeps a long gap", 0, 1.0, 3.0, 1.0},
        {"gap at the very start", 2, 0.0, 2.0, 1.0},
        {"gap at the very end", 2, 1.0, 2.0, 0.0},
        {"nothing but a gap", 3, 0.0, 2.0, 0.0},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Signal sig;
        if (c.lead > 0) sig.tone(c.lead);
        sig.gap(c.gap);
        if (c.tail > 0) sig.tone(c.tail);
        SilenceSkipper s(kRate, kChannels, c.level);
        const std::vector<float> out = run(s, sig.samples);
        const double saved = double(sig.frames() - out.size() / kChannels) / kRate;
        const double want = expectedSaved(c.level, c.gap, c.lead == 0);
        // Whole 10 ms blocks, and the two 5 ms fades kept of a cut.
        EXPECT_NEAR(saved, want, 0.025);
        EXPECT_EQ(double(s.savedFrames()) / kRate, saved);
        // The tones come out whole: the loud samples are all there.
        auto loud = [](const std::vector<float>& v) {
            return std::count_if(v.begin(), v.end(), [](float x) { return std::fabs(x) > 0.05f; });
        };
        EXPECT_EQ(loud(out), loud(sig.samples));
    }
}

TEST(SilenceSkipper, LeavesASteadyToneAlone) {
    Signal sig;
    sig.tone(6.0, 0.2, 300);
    for (int level = 0; level < kSkipSilenceLevels; ++level) {
        SilenceSkipper s(kRate, kChannels, level);
        EXPECT_EQ(run(s, sig.samples, 777), sig.samples) << "level " << level;
    }
}

// Each output frame is the recording's frame that droppedBefore names (the
// fades only scale it), and both sides of a cut are faded to near nothing.
TEST(SilenceSkipper, OutputMapsBackToTheRecordingAndCutsAreFaded) {
    Signal sig;
    sig.tone(1.0);
    sig.gap(3.0);
    sig.tone(0.5, kTone, 660);
    sig.gap(1.5);
    sig.tone(0.7);
    SilenceSkipper s(kRate, kChannels, 3);
    const std::vector<float> out = run(s, sig.samples, 1024);
    const size_t frames = out.size() / kChannels;
    ASSERT_LT(frames, sig.frames());
    int cuts = 0;
    size_t scaled = 0;
    for (size_t o = 0; o < frames; ++o) {
        const int64_t src = int64_t(o) + s.droppedBefore(int64_t(o));
        ASSERT_LT(size_t(src), sig.frames());
        const float a = out[o * kChannels], b = sig.samples[size_t(src) * kChannels];
        if (a != b) {
            ++scaled;
            ASSERT_LE(std::fabs(a), std::fabs(b) + 1e-7f) << "frame " << o;
        }
        if (o > 0 && s.droppedBefore(int64_t(o)) - s.droppedBefore(int64_t(o) - 1) > kRate / 10) {
            ++cuts;
            // The last frame before the cut and the first after it are
            // faded down from the faint tone's 0.001.
            EXPECT_LT(std::fabs(out[(o - 1) * kChannels]), 0.0002f);
            EXPECT_LT(std::fabs(out[o * kChannels]), 0.0002f);
        }
    }
    EXPECT_EQ(cuts, 2);
    // Only the fades differ: 2 x 5 ms per cut.
    EXPECT_LE(scaled, size_t(2 * 2 * kRate / 200 + 2));
}

TEST(SilenceSkipper, LevelChangesTakeEffectOnTheGapsThatFollow) {
    Signal sig;
    sig.tone(1.0);
    sig.gap(3.0);
    sig.tone(1.0);
    sig.gap(3.0);
    sig.tone(1.0);
    SilenceSkipper s(kRate, kChannels, 0);
    std::vector<float> buf(4096 * kChannels);
    // The first gap plays at Off; then Medium comes on before the second.
    const size_t half = size_t(4.5 * kRate);
    size_t at = 0;
    while (at < half) {
        const size_t n = std::min({s.room(), size_t(2048), half - at});
        s.push(sig.samples.data() + at * kChannels, n);
        at += n;
        while (s.pull(buf.data(), 4096) > 0) {}
    }
    EXPECT_EQ(s.savedFrames(), 0);
    s.setLevel(2);
    while (at < sig.frames()) {
        const size_t n = std::min({s.room(), size_t(2048), sig.frames() - at});
        s.push(sig.samples.data() + at * kChannels, n);
        at += n;
        while (s.pull(buf.data(), 4096) > 0) {}
    }
    s.finish();
    while (s.pull(buf.data(), 4096) > 0) {}
    EXPECT_NEAR(double(s.savedFrames()) / kRate, expectedSaved(2, 3.0), 0.025);
}

// Through the layer: a decoding channel with the skipper on it reads the
// gaps out, its position count maps back to the file, and a seek starts
// the map again at the new place.
TEST(SilenceSkipper, OnADecodingChannel) {
    ASSERT_TRUE(al::init(0) || al::lastError() == al::Error::Already);
    const std::string path = testsupport::tempDir("silence-skipper") + "/gaps.wav";
    Signal sig;
    sig.tone(1.0);
    sig.gap(3.0);
    sig.tone(1.0, kTone, 880);  // starts at 4 s
    ASSERT_TRUE(testsupport::writeWav(path, sig.samples, kRate, kChannels));
    const al::Handle ch = al::streamCreateFile(path, al::StreamDecode);
    ASSERT_NE(ch, 0u);
    auto skipper = std::make_shared<SilenceSkipper>(kRate, kChannels, 2);
    ASSERT_TRUE(al::channelSetCutter(ch, skipper));

    auto readAll = [&] {
        std::vector<float> all, buf(1000 * kChannels);
        uint32_t got;
        while ((got = al::channelGetData(ch, buf.data(), uint32_t(buf.size() * sizeof(float)))) > 0 &&
               got != al::DataError)
            all.insert(all.end(), buf.begin(), buf.begin() + got / sizeof(float));
        return all;
    };
    const std::vector<float> out = readAll();
    const size_t frames = out.size() / kChannels;
    EXPECT_NEAR(double(sig.frames() - frames) / kRate, expectedSaved(2, 3.0), 0.025);
    // Where the 880 Hz tone starts in what was read, and which file frame
    // the position count says that is.
    size_t onset = 0;
    for (size_t o = size_t(kRate); o < frames; ++o)
        if (std::fabs(out[o * kChannels]) > 0.05f) {
            onset = o;
            break;
        }
    ASSERT_GT(onset, 0u);
    EXPECT_NEAR(double(al::channelCutSourceFrame(ch, int64_t(onset))), 4.0 * kRate, 2);
    EXPECT_EQ(al::channelGetPosition(ch), uint64_t(frames) * kChannels * sizeof(float));

    // A seek into the gap: the count starts at the new place, which maps to
    // itself, and the rest of the gap is still cut.
    const uint64_t at = al::channelSeconds2Bytes(ch, 1.5);
    ASSERT_TRUE(al::channelSetPosition(ch, at));
    EXPECT_EQ(al::channelGetPosition(ch), at);
    EXPECT_EQ(al::channelCutSourceFrame(ch, int64_t(1.5 * kRate)), int64_t(1.5 * kRate));
    const std::vector<float> rest = readAll();
    EXPECT_LT(double(rest.size() / kChannels) / kRate, 3.5 - 1.5);

    EXPECT_FALSE(al::channelSetCutter(0, skipper));
    al::streamFree(ch);
    al::freeOutput();
}

}  // namespace
