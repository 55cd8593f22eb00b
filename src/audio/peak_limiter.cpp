/*
 * The limiter keeps one gain for all channels, lowers it at once on a peak and lets it creep back
 * to 1, carrying it between buffers.
 */
#include "audio/peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

PeakLimiter::PeakLimiter(float ceiling, int rate, double releaseSeconds)
    : ceiling_(ceiling), release_(float(std::exp(-1.0 / (releaseSeconds * (rate > 0 ? rate : 44100))))) {}

void PeakLimiter::process(float* b, uint32_t frames, int channels) {
    float g = gain_;
    const size_t ch = size_t(std::max(channels, 1));
    if (g == 1.0f) {
        // Idle and nothing over the ceiling: the usual case, checked in one
        // pass the compiler vectorises.
        bool over = false;
        for (size_t i = 0, n = size_t(frames) * ch; i < n; ++i) over |= std::fabs(b[i]) > ceiling_;
        if (!over) return;
    }
    for (size_t f = 0; f < frames; ++f) {
        float* x = b + f * ch;
        float peak = 0;
        for (size_t c = 0; c < ch; ++c) peak = std::max(peak, std::fabs(x[c]));
        // A peak of 2 under a ceiling of 0.5 gives 0.25.
        const float target = peak > ceiling_ ? ceiling_ / peak : 1.0f;
        if (target < g) {
            g = target;
        } else if (g < 1.0f) {
            g = 1.0f - (1.0f - g) * release_;
            // Recovery only approaches 1, so it is snapped there; the idle check needs exactly 1.
            if (g > 0.99999f) g = 1.0f;
            // Recovery must not lift this frame's peak over the ceiling.
            g = std::min(g, target);
        }
        if (g == 1.0f) continue;
        for (size_t c = 0; c < ch; ++c) x[c] = std::clamp(x[c] * g, -ceiling_, ceiling_);
    }
    gain_ = g;
}
