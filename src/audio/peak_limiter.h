// A safety limiter: every sample stays within +-ceiling.
//
// Below the ceiling it passes every sample untouched, so normal listening is
// bit for bit what it was; over it, the gain drops at once (within the
// frame) to what keeps the peak at the ceiling and recovers over the
// release time.  No look-ahead, so nothing is delayed.
//
// Made on any thread; process() runs on the mixer thread, allocates nothing
// and takes no lock.
#pragma once

#include <cstdint>

class PeakLimiter {
public:
    // `ceiling` as a linear sample value (1 = full scale).
    PeakLimiter(float ceiling, int rate, double releaseSeconds = 0.05);
    void process(float* buffer, uint32_t frames, int channels);
    float ceiling() const { return ceiling_; }
    // The gain applied to the last frame (1 when idle).
    float gain() const { return gain_; }

private:
    float ceiling_;
    float release_;  // per-frame recovery factor
    float gain_ = 1.0f;
};
