#include "persistence/app_settings.h"

#include "persistence/settings_schema.h"

#include <cmath>

AppSettings& appSettings() {
    static AppSettings settings;
    return settings;
}

int clampInt(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

namespace {

// The first enabled choice, or `fallback` when none is.
template <size_t N>
int firstEnabled(const std::array<bool, N>& enabled, int fallback) {
    for (size_t i = 0; i < N; ++i)
        if (enabled[i]) return int(i);
    return fallback;
}

}  // namespace

void normaliseSettings(AppSettings& s) {
    for (const SettingRow& row : settingsSchema()) checkSetting(row, s);

    // Rules that tie one value to another.
    if (!s.allowAmplify && s.volume > 1.0f) s.volume = 1.0f;

    const auto& seeks = s.seekEnabled;
    if (s.currentSeek < 0 || s.currentSeek >= AppSettings::kSeekAmountCount || !seeks[size_t(s.currentSeek)])
        s.currentSeek = firstEnabled(seeks, 1);

    const std::array<bool, 4> effects{s.effectVolume, s.effectPitch, s.effectTempo, s.effectRate};
    if (s.currentEffect < 0 || s.currentEffect > 3 || !effects[size_t(s.currentEffect)])
        s.currentEffect = firstEnabled(effects, 0);

    // Reverb is on exactly when an algorithm is chosen, whatever the flag says.
    s.dspEnabled[DspReverb] = s.reverbAlgorithm != 0;
}
