/*
 * Keeps the process's single settings record and the rules that bring its numbers into range.
 * normaliseSettings corrects a record in place, clamping quantities to the nearest limit and
 * sending some out-of-range choices back to 0.
 */
#include "persistence/app_settings.h"

#include <cmath>

AppSettings& appSettings() {
    static AppSettings settings;
    return settings;
}

int clampInt(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

float clampFloat(float v, float lo, float hi) {
    // NaN fails both comparisons below, so without this test it would be returned unchanged.
    if (std::isnan(v)) return lo;
    return v < lo ? lo : v > hi ? hi : v;
}

double clampDouble(double v, double lo, double hi) {
    if (std::isnan(v)) return lo;
    return v < lo ? lo : v > hi ? hi : v;
}

int inRangeOr(int v, int lo, int hi, int fallback) {
    return v >= lo && v <= hi ? v : fallback;
}

namespace {

// A NaN read from a hand-edited file should mean "use the default", not
// "slowest rate" or "silent".
void clampDecimal(float& v, float lo, float hi, float fallback) {
    // NaN is tested first because clampFloat would turn it into `lo`: a NaN rate would become 0.25
    // instead of 1.0.
    v = std::isnan(v) ? fallback : clampFloat(v, lo, hi);
}

}  // namespace

void normaliseSettings(AppSettings& s) {
    const AppSettings defaults;

    s.rewindOnPauseMs = s.rewindOnPauseMs < 0 ? 0 : s.rewindOnPauseMs;
    // A stored 7 becomes 0 (off); clamping would give 2, repeat all.
    s.repeatMode = inRangeOr(s.repeatMode, 0, 2, 0);
    clampDecimal(s.pitch, -12.0f, 12.0f, defaults.pitch);
    clampDecimal(s.tempo, -75.0f, 200.0f, defaults.tempo);
    clampDecimal(s.rate, 0.25f, 4.0f, defaults.rate);
    // The ceiling follows allowAmplify: 2.5 stays when it is on and becomes 1.0 when off.
    clampDecimal(s.volume, 0.0f, s.allowAmplify ? 4.0f : 1.0f, defaults.volume);
    clampDecimal(s.volumeStep, 0.01f, 0.25f, defaults.volumeStep);

    s.bufferSize = clampInt(s.bufferSize, 100, 5000);
    s.updatePeriod = clampInt(s.updatePeriod, 5, 500);
    s.tempoAlgorithm = inRangeOr(s.tempoAlgorithm, 0, 2, 0);

    s.stAaFilterLength = clampInt(s.stAaFilterLength, 8, 128);
    // The lower limit stays 0 here and for the seek window, since 0 means automatic.
    s.stSequenceMs = clampInt(s.stSequenceMs, 0, 200);
    s.stSeekWindowMs = clampInt(s.stSeekWindowMs, 0, 100);
    s.stOverlapMs = clampInt(s.stOverlapMs, 0, 50);
    s.stAlgorithm = clampInt(s.stAlgorithm, 0, 2);

    s.ssPreset = clampInt(s.ssPreset, 0, 1);
    s.ssTonalityLimit = clampInt(s.ssTonalityLimit, 0, 20000);

    s.reverbAlgorithm = clampInt(s.reverbAlgorithm, 0, 3);
    s.rateStepMode = inRangeOr(s.rateStepMode, 0, 1, 0);

    s.midiMaxVoices = clampInt(s.midiMaxVoices, 1, 1000);
    s.recordingFormat = clampInt(s.recordingFormat, 0, 3);
}
