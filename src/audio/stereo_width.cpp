/*
 * Scales the left-right difference in place, leaving the average of both channels unchanged.
 */
#include "audio/stereo_width.h"

#include <cstddef>

void applyStereoWidth(float* buffer, uint32_t frames, int channels, float width) {
    if (channels != 2 || width == 1.0f) return;
    for (uint32_t f = 0; f < frames; ++f) {
        float* s = buffer + size_t(f) * 2;
        // Left 0.8, right 0.4, width 2: mid 0.6, side 0.4, giving 1.0 and 0.2.
        const float mid = (s[0] + s[1]) * 0.5f;
        const float side = (s[0] - s[1]) * 0.5f * width;
        s[0] = mid + side;
        s[1] = mid - side;
    }
}
