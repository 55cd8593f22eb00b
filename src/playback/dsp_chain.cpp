#include "playback/dsp_chain.h"

#include "persistence/app_settings.h"

// Flags and the algorithm only for now; the effects themselves are added on
// the output stream by applyEffectChain.

void applyEffectChain() {}
void removeEffectChain() {}

void setDspEffectEnabled(int kind, bool on) {
    if (kind < 0 || kind >= kDspKindCount) return;
    appSettings().dspEnabled[size_t(kind)] = on;
}

void setReverbAlgorithm(int algorithm) {
    if (algorithm < 0 || algorithm > 3) return;
    appSettings().reverbAlgorithm = algorithm;
    appSettings().dspEnabled[DspReverb] = algorithm != 0;
}

int reverbAlgorithm() { return appSettings().reverbAlgorithm; }

bool isDspEffectEnabled(int kind) {
    if (kind == 0) return reverbAlgorithm() != 0;
    if (kind < 0 || kind >= kDspKindCount) return false;
    return appSettings().dspEnabled[size_t(kind)];
}

void updateEffectParameter(int) {}
