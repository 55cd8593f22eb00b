// The loudness stage on signals made in memory, fed in player-sized
// buffers: the running measure brings programmes of different loudness
// together, holds still through pauses, moves slowly, and the limiter
// keeps every sample under -0.1 dBFS.
#include "audio/loudness_stage.h"
#include "audiolib/audiolib.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using testsupport::rms;
using Buf = std::vector<float>;

constexpr int kRate = 44100;
constexpr uint32_t kBufferFrames = 441;  // 10 ms, as the mixer hands them out

double db(double linear) { return 20 * std::log10(linear); }

// A stereo 440 Hz tone at `amplitude`, its level swelling three times a
// second like syllables (0 for silence).
Buf programme(double seconds, double amplitude) {
    const size_t frames = size_t(seconds * kRate);
    Buf b(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        const double t = double(f) / kRate;
        const double v = amplitude * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 440 * t);
        b[2 * f] = b[2 * f + 1] = float(v);
    }
    return b;
}

// Stereo white noise at `level` RMS: the room tone of a pause.
Buf roomTone(double seconds, double level) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Buf b(size_t(seconds * kRate) * 2);
    for (float& x : b) x = float(level * std::sqrt(3.0)) * uniform(random);
    return b;
}

Buf join(std::initializer_list<Buf> parts) {
    Buf out;
    for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Buf slice(const Buf& b, double from, double to) {
    const size_t a = std::min(b.size(), size_t(from * kRate) * 2), z = std::min(b.size(), size_t(to * kRate) * 2);
    return Buf(b.begin() + std::ptrdiff_t(a), b.begin() + std::ptrdiff_t(z));
}

struct Played {
    Buf out;
    std::vector<double> gainDb;  // after each buffer
};

// Feeds `in` through a fresh stage; what `control` says is read as it goes.
Played process(const std::shared_ptr<LoudnessControl>& control, Buf in) {
    LoudnessStage stage(control, kRate, 2);
    Played run;
    for (size_t at = 0; at < in.size(); at += kBufferFrames * 2) {
        const uint32_t frames = uint32_t(std::min<size_t>(kBufferFrames, (in.size() - at) / 2));
        stage.process(in.data() + at, frames, 2);
        run.gainDb.push_back(stage.appliedDb());
    }
    run.out = std::move(in);
    return run;
}

// A stereo sine of `freq` Hz at `amplitude`.
Buf sine(double seconds, double freq, double amplitude) {
    Buf b(size_t(seconds * kRate) * 2);
    for (size_t f = 0; f < b.size() / 2; ++f)
        b[2 * f] = b[2 * f + 1] = float(amplitude * std::sin(2 * M_PI * freq * double(f) / kRate));
    return b;
}

std::shared_ptr<LoudnessControl> levelling() {
    auto c = std::make_shared<LoudnessControl>();
    c->levelling = true;
    return c;
}

// The running measure weighs frequencies as libebur128 does (which
// measures the same tones written to a file), over the range speech and
// music have their loudness in.
TEST(LoudnessStage, RunningMeasureAgreesWithLibebur128) {
    ASSERT_TRUE(al::init(0) || al::lastError() == al::Error::Already);
    const std::string dir = testsupport::tempDir("loudness-meter");
    for (const double freq : {60.0, 200.0, 1000.0, 3000.0, 6000.0}) {
        SCOPED_TRACE(freq);
        const Buf tone = sine(2, freq, 0.3);
        RunningLoudness meter(kRate, 2);
        for (size_t at = 0; at < tone.size(); at += kBufferFrames * 2)
            meter.measure(tone.data() + at, uint32_t(std::min<size_t>(kBufferFrames, (tone.size() - at) / 2)), 2);
        const std::string path = dir + "/tone.wav";
        ASSERT_TRUE(testsupport::writeWav(path, tone, kRate, 2));
        std::atomic<bool> abort{false};
        const FileLoudness file = scanFileLoudness(path, abort);
        ASSERT_TRUE(file.measured);
        EXPECT_NEAR(meter.momentary(), file.integratedLufs, freq > 5000 ? 1.0 : 0.3);
        EXPECT_NEAR(meter.loudness(), file.integratedLufs, freq > 5000 ? 1.0 : 0.3);
    }
    al::freeOutput();
}

// Two programmes 18 dB apart come out within 3 dB of each other once the
// measure has settled, and the quiet one is not left where it was.
TEST(LoudnessStage, RunningMeasureBringsProgrammesTogether) {
    const auto control = levelling();
    const Played loud = process(control, programme(20, 0.5));
    const Played quiet = process(control, programme(20, 0.5 / std::pow(10.0, 18.0 / 20)));
    const double loudDb = db(rms(slice(loud.out, 12, 20), 2)), quietDb = db(rms(slice(quiet.out, 12, 20), 2));
    EXPECT_NEAR(loudDb, quietDb, 3.0);
    EXPECT_GT(quiet.gainDb.back(), 5.0);
    EXPECT_LT(loud.gainDb.back(), -5.0);

    // Without levelling the difference stays, and nothing is touched.
    const Buf in = programme(2, 0.5);
    const Played off = process(std::make_shared<LoudnessControl>(), in);
    EXPECT_EQ(off.out, in);
}

// Across a pause of six seconds the gain holds (its room tone, 22 dB under
// the speech but above the absolute gate, does not raise it), so speech
// after the pause is as loud as before it; and once settled, the gain
// never moves faster than 1 dB a second, even when the programme jumps
// 12 dB up or back down (a quieter programme that goes on is followed).
TEST(LoudnessStage, GainHoldsThroughPausesAndMovesSlowly) {
    const auto control = levelling();
    const Buf speech = programme(15, 0.15);
    const Played run = process(control, join({speech, roomTone(6, rms(speech, 2) * std::pow(10.0, -22.0 / 20)),
                                              programme(8, 0.15), programme(10, 0.6), programme(25, 0.15)}));
    const size_t perSecond = kRate / kBufferFrames;
    const double beforePause = run.gainDb[15 * perSecond - 1];
    for (size_t i = 15 * perSecond; i < 21 * perSecond; ++i)
        ASSERT_NEAR(run.gainDb[i], beforePause, 0.3) << "buffer " << i;
    EXPECT_NEAR(db(rms(slice(run.out, 22, 29), 2)), db(rms(slice(run.out, 12, 15), 2)), 1.0);

    for (size_t i = 10 * perSecond; i + perSecond < run.gainDb.size(); ++i)
        ASSERT_LE(std::fabs(run.gainDb[i + perSecond] - run.gainDb[i]), 1.05) << "buffer " << i;
    // It did follow the louder part down, and the quieter one back up.
    const double loudEnd = run.gainDb[39 * perSecond];
    EXPECT_LT(loudEnd, beforePause - 5);
    EXPECT_GT(run.gainDb.back(), loudEnd + 5);
}

// The item's own gain applies from the first buffer; a changed one and
// the offset are glided to; the offset alone applies with levelling off.
TEST(LoudnessStage, KnownGainStartsAtOnceAndChangesAreGlided) {
    const auto control = levelling();
    control->fixedDb = -12.0f;
    const Buf in = programme(4, 0.5);
    const Played fixed = process(control, in);
    EXPECT_NEAR(fixed.gainDb.front(), -12.0, 1e-6);
    EXPECT_NEAR(db(rms(slice(fixed.out, 0, 4), 2) / rms(in, 2)), -12.0, 0.01);

    auto off = std::make_shared<LoudnessControl>();
    off->offsetDb = 6.0f;
    const Buf quiet = programme(1, 0.25);
    const Played offset = process(off, quiet);
    for (size_t i = 0; i < quiet.size(); ++i) ASSERT_NEAR(offset.out[i], quiet[i] * 1.99526f, 1e-5) << i;

    // A gain that changes while playing (a scan that came in) is glided to.
    LoudnessStage stage(control, kRate, 2);
    Buf b = programme(0.01, 0.5);
    stage.process(b.data(), kBufferFrames, 2);
    control->fixedDb = 0.0f;
    std::vector<double> gains;
    for (int i = 0; i < 300; ++i) {
        b = programme(0.01, 0.5);
        stage.process(b.data(), kBufferFrames, 2);
        gains.push_back(stage.appliedDb());
    }
    EXPECT_NEAR(gains[99], -12.0 + LoudnessStage::kSettleDbPerSecond, 0.05);
    EXPECT_NEAR(gains.back(), 0.0, 1e-9);
}

// However loud the gain makes it, no sample passes -0.1 dBFS; with the
// guard off the limiter is not there either.
TEST(LoudnessStage, LimiterKeepsPeaksUnderTheCeiling) {
    const auto control = levelling();
    control->fixedDb = 12.0f;
    const Played limited = process(control, programme(2, 1.0));
    const double ceiling = std::pow(10.0, -0.1 / 20);
    EXPECT_LE(testsupport::peak(limited.out), ceiling + 1e-6);
    EXPECT_GT(testsupport::peak(limited.out), ceiling - 0.01);

    control->preventClipping = false;
    const Played unguarded = process(control, programme(2, 1.0));
    EXPECT_GT(testsupport::peak(unguarded.out), 3.0);
}

}  // namespace
