#include "audiolib/effects.h"

#include "audiolib/fx_internal.h"

#include <cmath>

namespace al {

namespace fx {

LoopFilter lowpassLoop(double g, double gHf, double freqHz, double rate) {
    LoopFilter f;
    if (g <= 0) return f;
    gHf = std::clamp(gHf, 0.0, g);
    double k = (gHf / g) * (gHf / g);
    if (k >= 1.0 - 1e-12) {
        f.c0 = float(g);
        return f;
    }
    double w = 2 * M_PI * std::clamp(freqHz, 1.0, 0.49 * rate) / rate;
    // |g(1-b) / (1 - b e^-jw)|^2 = gHf^2 is a quadratic in b whose roots
    // multiply to 1; the smaller one is the stable pole.
    double m = 1 - k * std::cos(w);
    double b = (m - std::sqrt(std::max(0.0, m * m - (1 - k) * (1 - k)))) / (1 - k);
    b = std::clamp(b, 0.0, 0.9999);
    f.c0 = float(g * (1 - b));
    f.p = float(b);
    return f;
}

LoopFilter shelfLoop(double g, double gHf, double cornerHz, double rate) {
    LoopFilter f;
    if (g <= 0) return f;
    gHf = std::clamp(gHf, 0.0, g);
    double a = std::exp(-2 * M_PI * std::clamp(cornerHz, 1.0, 0.45 * rate) / rate);
    // gHf + (g - gHf) * onePoleLowpass: g at DC, approaching gHf at the top,
    // and never above g anywhere, so the loop stays stable.
    f.c0 = float(gHf + (g - gHf) * (1 - a));
    f.c1 = float(-gHf * a);
    f.p = float(a);
    return f;
}

}  // namespace fx

std::unique_ptr<Effect> createEffect(FxType type, int sampleRate, int channels) {
    if (sampleRate <= 0 || channels <= 0) return nullptr;
    switch (type) {
    case FxType::Volume: return fx::makeVolume(sampleRate, channels);
    case FxType::PeakEq: return fx::makePeakEq(sampleRate, channels);
    case FxType::Echo4: return fx::makeEcho(sampleRate, channels);
    case FxType::Compressor2: return fx::makeCompressor(sampleRate, channels);
    case FxType::Freeverb: return fx::makeFreeverb(sampleRate, channels);
    case FxType::Dx8Reverb: return fx::makeDx8Reverb(sampleRate, channels);
    case FxType::Dx8I3dl2Reverb: return fx::makeI3dl2Reverb(sampleRate, channels);
    }
    return nullptr;
}

}  // namespace al
