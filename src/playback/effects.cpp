#include "playback/effects.h"

#include "persistence/app_settings.h"
#include "persistence/ini_file.h"
#include "persistence/settings_store.h"
#include "playback/dsp_chain.h"
#include "playback/volume.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using O = EffectOwner;

// The order is the order "[" and "]" walk.
const EffectParamInfo kTable[kEffectParamCount] = {
    {"Volume", "%", 0, 4, 0.02f, 1, O::Stream, "Volume"},
    {"Pitch", " semitones", -12, 12, 1, 0, O::Stream, "Pitch"},
    {"Tempo", "%", -75, 200, 5, 0, O::Stream, "Tempo"},
    {"Rate", "x", 0.25f, 4, 0.01f, 1, O::Stream, "Rate"},
    {"Reverb Mix", "%", 0, 100, 5, 30, O::Freeverb, "ReverbMix"},
    {"Reverb Room", "%", 0, 100, 5, 50, O::Freeverb, "ReverbRoom"},
    {"Reverb Damp", "%", 0, 100, 5, 50, O::Freeverb, "ReverbDamp"},
    {"DX8 Reverb Time", "ms", 1, 3000, 100, 1000, O::Dx8Reverb, "DX8ReverbTime"},
    {"DX8 HF Ratio", "", 0.001f, 0.999f, 0.1f, 0.5f, O::Dx8Reverb, "DX8ReverbHFRatio"},
    {"DX8 Reverb Mix", "dB", -96, 0, 3, -10, O::Dx8Reverb, "DX8ReverbMix"},
    {"I3DL2 Room", "mB", -10000, 0, 500, -1000, O::I3dl2Reverb, "I3DL2Room"},
    {"I3DL2 Decay", "s", 0.1f, 20, 0.5f, 1.49f, O::I3dl2Reverb, "I3DL2DecayTime"},
    {"I3DL2 Diffusion", "%", 0, 100, 5, 100, O::I3dl2Reverb, "I3DL2Diffusion"},
    {"I3DL2 Density", "%", 0, 100, 5, 100, O::I3dl2Reverb, "I3DL2Density"},
    {"Echo Delay", "ms", 10, 2000, 50, 300, O::Echo, "EchoDelay"},
    {"Echo Feedback", "%", 0, 90, 5, 40, O::Echo, "EchoFeedback"},
    {"Echo Mix", "%", 0, 100, 5, 30, O::Echo, "EchoMix"},
    {"EQ Preamp", "dB", -15, 0, 1, 0, O::Eq, "EQPreamp"},
    {"EQ Bass", "dB", -15, 15, 1, 0, O::Eq, "EQBass"},
    {"EQ Mid", "dB", -15, 15, 1, 0, O::Eq, "EQMid"},
    {"EQ Treble", "dB", -15, 15, 1, 0, O::Eq, "EQTreble"},
    {"Comp Threshold", "dB", -60, 0, 3, -20, O::Compressor, "CompThreshold"},
    {"Comp Ratio", ":1", 1, 20, 1, 4, O::Compressor, "CompRatio"},
    {"Comp Attack", "ms", 0.01f, 500, 10, 20, O::Compressor, "CompAttack"},
    {"Comp Release", "ms", 10, 2000, 50, 200, O::Compressor, "CompRelease"},
    {"Comp Gain", "dB", -20, 20, 1, 0, O::Compressor, "CompGain"},
    {"Stereo Width", "%", 0, 200, 10, 100, O::StereoWidth, "StereoWidth"},
    {"Center Cancel", "%", -100, 100, 10, 0, O::CenterCancel, "CenterCancel"},
    {"Conv Mix", "%", 0, 100, 5, 50, O::Convolution, "ConvolutionMix"},
    {"Conv Gain", "dB", -20, 20, 1, 0, O::Convolution, "ConvolutionGain"},
    {"3D Blend", "%", 0, 100, 5, 100, O::Spatial, "SpatialBlend"},
    {"3D Width", " deg", 15, 90, 5, 45, O::Spatial, "SpatialWidth"},
    {"3D Rotation", " deg", -180, 180, 5, 0, O::Spatial, "SpatialRotation"},
    {"3D Mode", "", 0, 1, 1, 0, O::Spatial, "SpatialMode"},
    {"3D Rear Speaker", "", 0, 1, 1, 1, O::Spatial, "SpatialRearCenter"},
    {"3D Listener X", "", -50, 50, 1, 0, O::Spatial, "SpatialX"},
    {"3D Listener Y", "", -50, 50, 1, 0, O::Spatial, "SpatialY"},
    {"3D Listener Z", "", -50, 50, 1, 0, O::Spatial, "SpatialZ"},
};

// Values of ids 4..37 (0..3 live in the settings record).
std::array<float, kEffectParamCount> values = [] {
    std::array<float, kEffectParamCount> v{};
    for (int i = 0; i < kEffectParamCount; ++i) v[size_t(i)] = kTable[i].defaultValue;
    return v;
}();

float maximumOf(int id) { return id == 0 ? maxVolume() : kTable[id].maximum; }

}  // namespace

const EffectParamInfo& effectParamInfo(int id) { return kTable[std::clamp(id, 0, kEffectParamCount - 1)]; }

float getEffectParameter(int id) {
    if (id < 0 || id >= kEffectParamCount) return 0;
    const AppSettings& s = appSettings();
    switch (id) {
        case 0: return s.volume;
        case 1: return s.pitch;
        case 2: return s.tempo;
        case 3: return s.rate;
        default: return values[size_t(id)];
    }
}

void setEffectParameter(int id, float value) {
    if (id < 0 || id >= kEffectParamCount) return;
    const EffectParamInfo& row = kTable[id];
    if (std::isnan(value)) value = row.minimum;
    value = std::clamp(value, row.minimum, maximumOf(id));
    AppSettings& s = appSettings();
    switch (id) {
        case 0: s.volume = value; break;
        case 1: s.pitch = value; break;
        case 2: s.tempo = value; break;
        case 3: s.rate = value; break;
        default:
            values[size_t(id)] = value;
            setDspParamValue(id, value);
            updateEffectParameter(id);
            return;
    }
    // Applying stream values to the playing stream is added with the keyboard
    // operations.
}

void loadEffectParameters() {
    for (int id = kFirstDspParamId; id < kEffectParamCount; ++id) {
        values[size_t(id)] = kTable[id].defaultValue;
        const std::string text = dspParamText(id);
        setEffectParameter(id, text.empty() ? kTable[id].defaultValue : float(parseIniDecimal(text)));
    }
}
