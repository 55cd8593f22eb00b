// 3D audio on signals made in memory, rendered with the HRIRs of the
// system's SOFA file: which ear hears a source first and loudest, the
// upmix of the surround layout, the latency of one block, the mix with the
// dry signal, changes without clicks and files that cannot be used.
#include "audio/spatial_audio.h"
#include "support/fixtures.h"

#include <mysofa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using testsupport::rms;
using Buf = std::vector<float>;
using Outcome = SpatialAudioEngine::Outcome;

constexpr int kRate = 44100;
constexpr int B = SpatialAudioEngine::kBlock;

double db(double ratio) { return 20 * std::log10(ratio); }

// Noise on each channel times its gain; equal gains give the same noise on both.
Buf noise(size_t frames, float gainL, float gainR, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    Buf b(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        const float v = dist(gen);
        b[2 * f] = gainL * v;
        b[2 * f + 1] = gainR * v;
    }
    return b;
}

// Odd buffer sizes, so block edges fall everywhere.
Buf render(SpatialAudioEngine& e, Buf b, const SpatialParams& p, size_t chunk = 333) {
    const size_t frames = b.size() / 2;
    for (size_t f = 0; f < frames; f += chunk) {
        const Outcome o = e.process(b.data() + f * 2, uint32_t(std::min(chunk, frames - f)), 2, p);
        EXPECT_EQ(o, Outcome::Processed) << f;
    }
    return b;
}

Buf channel(const Buf& b, int c, size_t fromFrame = 0) {
    Buf out;
    for (size_t f = fromFrame; f < b.size() / 2; ++f) out.push_back(b[2 * f + size_t(c)]);
    return out;
}

// How many frames the right ear hears the signal after the left one: the
// lag of the strongest cross-correlation (negative: the right ear first).
int rightLagsLeftBy(const Buf& b) {
    const Buf l = channel(b, 0, 4096), r = channel(b, 1, 4096);
    int best = 0;
    double bestValue = -1;
    for (int lag = -60; lag <= 60; ++lag) {
        double c = 0;
        for (size_t i = 60; i + 60 < l.size(); ++i) c += double(l[i]) * r[size_t(long(i) + lag)];
        if (c > bestValue) bestValue = c, best = lag;
    }
    return best;
}

// Left ear over right ear, in dB, past the start.
double leftOverRight(const Buf& b) {
    const Buf l = channel(b, 0, 4096), r = channel(b, 1, 4096);
    return db(rms(l, 1) / rms(r, 1));
}

class SpatialAudioTest : public ::testing::Test {
protected:
    void SetUp() override { setHrtfFilePath(kDefaultHrtfFile); }
    void TearDown() override { setHrtfFilePath(kDefaultHrtfFile); }
};

// A source on the left reaches the left ear louder and earlier; turned by
// 180 degrees it comes from behind on the right.  At every rate the HRIRs
// are resampled to.
TEST_F(SpatialAudioTest, HardLeftSourceInBinaural) {
    for (int rate : {44100, 48000, 22050}) {
        SCOPED_TRACE(rate);
        SpatialAudioEngine e;
        ASSERT_TRUE(e.init(rate)) << e.errorText();
        const Buf in = noise(size_t(rate) / 2, 1, 0);
        SpatialParams p;
        const Buf front = render(e, in, p);
        EXPECT_GT(leftOverRight(front), 3);
        EXPECT_GT(rightLagsLeftBy(front), 0);

        p.rotation = 180;
        const Buf turned = render(e, in, p);
        EXPECT_LT(leftOverRight(turned), -3);
        EXPECT_LT(rightLagsLeftBy(turned), 0);
    }
}

// The partitioned convolution gives what a direct convolution with the
// file's nearest HRIR gives, one block late: an impulse on L comes out as
// 0.707 x the HRIRs of the speaker at -45 degrees.
TEST_F(SpatialAudioTest, ImpulseComesOutAsTheHrirOneBlockLate) {
    int length = 0, err = 0;
    MYSOFA_EASY* sofa = mysofa_open(kDefaultHrtfFile, kRate, &length, &err);
    ASSERT_NE(sofa, nullptr) << err;
    Buf hl(static_cast<size_t>(length)), hr(static_cast<size_t>(length));
    float dl = 0, dr = 0;
    // -45 degrees in SOFA terms: ahead and to the left.
    mysofa_getfilter_float_nointerp(sofa, 0.7071f, 0.7071f, 0, hl.data(), hr.data(), &dl, &dr);
    mysofa_close(sofa);
    ASSERT_EQ(dl, 0);
    ASSERT_EQ(dr, 0);

    SpatialAudioEngine e;
    ASSERT_TRUE(e.init(kRate));
    Buf b(size_t(B + length + 300) * 2, 0.0f);
    b[0] = 1;
    b = render(e, b, SpatialParams{}, 200);
    const float peak = *std::max_element(hl.begin(), hl.end());
    for (int t = 0; t < B; ++t) ASSERT_EQ(b[2 * size_t(t)], 0.0f) << t;  // the block of latency
    for (int t = 0; t < length; ++t) {
        ASSERT_NEAR(b[2 * size_t(B + t)], 0.707f * hl[size_t(t)], 1e-4f * peak) << t;
        ASSERT_NEAR(b[2 * size_t(B + t) + 1], 0.707f * hr[size_t(t)], 1e-4f * peak) << t;
    }
    for (size_t f = size_t(B + length); f < b.size() / 2; ++f) ASSERT_NEAR(b[2 * f], 0.0f, 1e-5f) << f;
}

// A centred signal stays centred in both surround layouts, and moves to
// the left ear when the listener steps to the right of the speakers.
TEST_F(SpatialAudioTest, SurroundUpmixOfACentredSignal) {
    struct Case {
        bool rear;
        float listenerX;
        double minDb, maxDb;
    } cases[] = {{true, 0, -1, 1}, {false, 0, -1, 1}, {true, 3, 3, 40}};
    const Buf in = noise(kRate / 2, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rear " << c.rear << " x " << c.listenerX);
        SpatialAudioEngine e;
        e.setSurround(true);
        e.setRearCenter(c.rear);
        ASSERT_TRUE(e.init(kRate));
        SpatialParams p;
        p.x = c.listenerX;
        const Buf out = render(e, in, p);
        EXPECT_GT(rms(channel(out, 0, 4096), 1), 0.05);
        const double balance = leftOverRight(out);
        EXPECT_GE(balance, c.minDb);
        EXPECT_LE(balance, c.maxDb);
    }
}

// What leaves the buffer as it was: blend 0, a mono buffer, an engine that
// is not ready.  Blend 50 % is half the rendered signal and half the dry.
TEST_F(SpatialAudioTest, BlendAndWhatPassesUntouched) {
    const Buf in = noise(8192, 1, 0.3f);
    SpatialAudioEngine notReady;
    SpatialAudioEngine e;
    ASSERT_TRUE(e.init(kRate));
    struct Case {
        SpatialAudioEngine* engine;
        int channels;
        float blend;
    } untouched[] = {{&e, 2, 0}, {&e, 2, -0.5f}, {&e, 1, 1}, {&notReady, 2, 1}};
    for (const Case& c : untouched) {
        Buf b = in;
        SpatialParams p;
        p.blend = c.blend;
        EXPECT_EQ(c.engine->process(b.data(), uint32_t(b.size()) / uint32_t(c.channels), c.channels, p),
                  Outcome::Untouched);
        EXPECT_EQ(b, in) << c.channels << " " << c.blend;
    }

    // Two engines fed alike render alike: one fully wet, one at 50 %.
    SpatialAudioEngine half;
    ASSERT_TRUE(half.init(kRate));
    SpatialParams wetOnly, halfWet;
    halfWet.blend = 0.5f;
    const Buf wet = render(e, in, wetOnly), mixed = render(half, in, halfWet);
    ASSERT_NE(wet, in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(mixed[i], 0.5f * wet[i] + 0.5f * in[i], 1e-6f) << i;
}

// A block that turns out not finite leaves the buffer dry and the engine
// clean: the next buffer starts again from one block of silence.  The
// layout switch resets it the same way.
TEST_F(SpatialAudioTest, FailureAndLayoutSwitchStartAfresh) {
    SpatialAudioEngine e;
    ASSERT_TRUE(e.init(kRate));
    render(e, noise(4000, 1, 1), SpatialParams{});

    Buf bad = noise(1000, 1, 1);
    bad[2 * 300] = std::numeric_limits<float>::quiet_NaN();
    const Buf badIn = bad;
    EXPECT_EQ(e.process(bad.data(), 1000, 2, SpatialParams{}), Outcome::Failed);
    EXPECT_EQ(e.outerStep(), 5);
    EXPECT_EQ(e.innerStep(), 160);
    for (size_t i = 0; i < bad.size(); ++i)
        if (i != 2 * 300) {
            ASSERT_EQ(bad[i], badIn[i]) << i;
        }

    auto startsSilent = [&] {
        Buf b = render(e, noise(1000, 1, 1), SpatialParams{});
        for (int i = 0; i < 2 * B; ++i) EXPECT_EQ(b[size_t(i)], 0.0f) << i;
        EXPECT_GT(rms(channel(b, 0, B), 1), 0.01);
    };
    startsSilent();
    e.setSurround(true);
    startsSilent();
}

// Turning the image while a tone plays crossfades the HRIRs over a block:
// the left channel's source swings from the left front to the right front,
// and no step between samples is much bigger than the tone's own.
TEST_F(SpatialAudioTest, RotationChangeDoesNotClick) {
    SpatialAudioEngine e;
    ASSERT_TRUE(e.init(kRate));
    const size_t frames = kRate / 2;
    Buf in(frames * 2);
    for (size_t f = 0; f < frames; ++f) in[2 * f] = float(0.5 * std::sin(2 * M_PI * 440 * double(f) / kRate));
    SpatialParams p;
    Buf out = in;
    const size_t change = 10000;  // not on a block edge
    for (size_t f = 0; f < frames; f += 500) {
        if (f >= change) p.rotation = -90;
        e.process(out.data() + f * 2, uint32_t(std::min<size_t>(500, frames - f)), 2, p);
    }
    auto maxStep = [&](size_t from, size_t to) {
        float m = 0;
        for (size_t f = from + 1; f < to; ++f)
            for (int c = 0; c < 2; ++c) m = std::max(m, std::fabs(out[2 * f + size_t(c)] - out[2 * (f - 1) + size_t(c)]));
        return m;
    };
    const float steady = std::max(maxStep(4000, change), maxStep(change + 2000, frames));
    ASSERT_GT(steady, 0.005f);
    EXPECT_LE(maxStep(change - 10, change + 1200), 1.5f * steady);
}

// Files that cannot give HRIRs: the error names the file and the engine is
// not ready; the system file works again afterwards.
TEST_F(SpatialAudioTest, UnusableHrtfFiles) {
    const std::string dir = testsupport::tempDir("spatial-sofa");
    const std::string full = testsupport::readFile(kDefaultHrtfFile);
    ASSERT_GT(full.size(), 100000u);
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"missing.sofa", "", "does not exist"},
        {"empty.sofa", "", "Failed to load the HRTF file"},
        {"truncated.sofa", full.substr(0, full.size() / 3), "Failed to load the HRTF file"},
        {"text.sofa", std::string(5000, 'x'), "Failed to load the HRTF file"},
    };
    SpatialAudioEngine e;
    ASSERT_TRUE(e.init(kRate));
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (std::string(c.name) != "missing.sofa") testsupport::writeFile(path, c.bytes);
        setHrtfFilePath(path);
        EXPECT_FALSE(e.init(kRate)) << c.name;
        EXPECT_FALSE(e.ready());
        EXPECT_NE(e.errorText().find(path), std::string::npos) << e.errorText();
        EXPECT_NE(e.errorText().find(c.says), std::string::npos) << e.errorText();
        Buf b = noise(1000, 1, 1);
        const Buf before = b;
        EXPECT_EQ(e.process(b.data(), 1000, 2, SpatialParams{}), Outcome::Untouched);
        EXPECT_EQ(b, before);
    }
    setHrtfFilePath(kDefaultHrtfFile);
    EXPECT_TRUE(e.init(kRate)) << e.errorText();
    EXPECT_TRUE(e.errorText().empty());
}

}  // namespace
