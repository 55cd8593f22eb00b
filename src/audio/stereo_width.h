// Stereo width: mid/side arithmetic on interleaved
// stereo frames.  Pure functions, no state; safe on any thread.
#pragma once

#include <cstdint>

// Scales the side signal of every frame by `width` (0 = mono, 1 = as it
// is, 2 = twice the side signal): mid = (L + R) / 2, side = (L - R) / 2 x
// width, L' = mid + side, R' = mid - side.  Only 2-channel buffers are
// touched; any other channel count passes unchanged.
void applyStereoWidth(float* buffer, uint32_t frames, int channels, float width);
