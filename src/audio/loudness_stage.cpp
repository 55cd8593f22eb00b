/*
 * For each buffer the stage picks a wanted gain, limits how far it may move from the last one, and
 * applies it as a ramp before the limiter. currentDb_ carries the gain across buffers, so they
 * must arrive in playing order.
 */
#include "audio/loudness_stage.h"

#include <algorithm>
#include <cstddef>

LoudnessStage::LoudnessStage(std::shared_ptr<const LoudnessControl> control, int rate, int channels)
    : control_(std::move(control)),
      rate_(rate > 0 ? rate : 44100),
      meter_(rate_, channels),
      limiter_(float(dbToGain(kCeilingDb)), rate_) {}

void LoudnessStage::process(float* buffer, uint32_t frames, int channels) {
    if (frames == 0 || channels <= 0) return;
    const LoudnessControl& c = *control_;
    const bool levelling = c.levelling.load(std::memory_order_relaxed);
    const double fixed = c.fixedDb.load(std::memory_order_relaxed);
    const double offset = c.offsetDb.load(std::memory_order_relaxed);

    // currentDb_ includes the offset, which is added back below; if no branch sets a new value,
    // the total stays put.
    double wanted = currentDb_ - offset;  // the levelling part; held when nothing new is known
    double pace = kSettleDbPerSecond;
    if (!levelling) {
        wanted = 0;
    } else if (std::isfinite(fixed)) {
        wanted = fixed;
    } else {
        // Measured before the gain is applied, so the stage does not chase its own output.
        meter_.measure(buffer, frames, channels);
        if (meter_.known()) {
            // With a target of -18, a programme at -30 asks for +12 dB; one at -45 would need 27
            // and gets 20.
            wanted = std::clamp(c.targetLufs.load(std::memory_order_relaxed) - meter_.loudness(), kMaxCutDb,
                                kMaxBoostDb);
            if (meter_.heardSeconds() >= kSettleSeconds) pace = kSlowDbPerSecond;
        } else if (!started_) {
            wanted = 0;
        }
    }
    wanted += offset;

    const double from = started_ ? currentDb_ : wanted;
    // At 48 kHz, 1024 frames at 6 dB a second allow 0.128 dB.
    const double step = pace * double(frames) / rate_;
    const double to = std::clamp(wanted, from - step, from + step);
    started_ = true;
    currentDb_ = to;
    applied_.store(to, std::memory_order_relaxed);

    const bool active = levelling || offset != 0 || from != 0 || to != 0;
    if (!active) return;
    if (from != 0 || to != 0) {
        const double g0 = dbToGain(from), g1 = dbToGain(to);
        const size_t ch = size_t(channels);
        if (g0 == g1) {
            const float g = float(g0);
            for (size_t i = 0, n = size_t(frames) * ch; i < n; ++i) buffer[i] *= g;
        } else {
            const float dg = float((g1 - g0) / frames);
            float g = float(g0);
            for (size_t f = 0; f < frames; ++f) {
                // Stepping first brings the last frame to g1, where the next buffer starts.
                g += dg;
                float* x = buffer + f * ch;
                for (size_t k = 0; k < ch; ++k) x[k] *= g;
            }
        }
    }
    if (c.preventClipping.load(std::memory_order_relaxed)) limiter_.process(buffer, frames, channels);
}
