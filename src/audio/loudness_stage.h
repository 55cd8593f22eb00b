// The loudness stage: the gain that brings what plays to the wanted
// loudness, moved slowly, and a safety limiter at -0.1 dBFS after it.
//
// The GUI thread says what it knows in a LoudnessControl (atomics, read
// once per buffer); the stage runs on the mixer thread, allocates nothing
// and takes no lock.  The gain it applies is
//   - the item's own gain (`fixedDb`: from its ReplayGain tags, or from a
//     scan of the file), when one is known;
//   - else, while levelling, the running measure of what plays brought to
//     `targetLufs` (at most +20 dB, at least -30 dB; it holds still through
//     pauses and moves at 1 dB a second once the programme has been heard
//     for a few seconds, faster before, so it never pumps);
//   - plus `offsetDb` in every mode.
// A change of the wanted gain (another mode, a scan that came in) is
// glided over at 6 dB a second; the first buffer of a stream starts at the
// gain already wanted.  With levelling off and no offset the audio passes
// bit for bit.
#pragma once

#include "audio/loudness_meter.h"
#include "audio/peak_limiter.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

struct LoudnessControl {
    std::atomic<bool> levelling{false};
    std::atomic<float> fixedDb{std::numeric_limits<float>::quiet_NaN()};
    std::atomic<float> targetLufs{-18.0f};
    std::atomic<float> offsetDb{0.0f};
    std::atomic<bool> preventClipping{true};
};

class LoudnessStage {
public:
    static constexpr double kMaxBoostDb = 20.0;
    static constexpr double kMaxCutDb = -30.0;
    static constexpr double kCeilingDb = -0.1;
    static constexpr double kSlowDbPerSecond = 1.0;    // following the running measure
    static constexpr double kSettleDbPerSecond = 6.0;  // its first seconds, and every other change
    static constexpr double kSettleSeconds = 5.0;      // programme heard before the slow pace applies

    LoudnessStage(std::shared_ptr<const LoudnessControl> control, int rate, int channels);

    void process(float* buffer, uint32_t frames, int channels);

    // The gain applied to the end of the last buffer (dB); any thread.
    double appliedDb() const { return applied_.load(std::memory_order_relaxed); }
    const RunningLoudness& meter() const { return meter_; }

private:
    std::shared_ptr<const LoudnessControl> control_;
    int rate_;
    RunningLoudness meter_;
    PeakLimiter limiter_;
    bool started_ = false;
    double currentDb_ = 0;
    std::atomic<double> applied_{0};
};
