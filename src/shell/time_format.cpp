/*
 * Turns seconds into clock text, dropping the fraction: 59.9 gives 0:59 and 3661 gives 1:01:01.
 */
#include "shell/time_format.h"

#include <cmath>
#include <cstdio>

std::string formatTime(double seconds) {
    // NaN and infinity also become 0, as converting them to long is undefined.
    long total = seconds > 0 && std::isfinite(seconds) ? long(seconds) : 0;
    char buf[32];
    if (total >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
    return buf;
}
