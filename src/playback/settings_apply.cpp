/*
 * Makes an edited settings record the live one and then pushes the differences into the audio
 * layer, the effects and the window title. applySettings works out the changed kinds once, and the
 * helpers for streams and effects compare single fields with the old record so that untouched ones
 * are left alone. Helpers read the new values through appSettings(), so the record must be in
 * place before they run.
 */
#include "playback/settings_apply.h"

#include "audiolib/audiolib.h"
#include "persistence/app_settings.h"
#include "playback/convolution_reverb.h"
#include "playback/dsp_chain.h"
#include "playback/effects.h"
#include "playback/engine.h"
#include "playback/loudness.h"
#include "playback/skip_silence.h"
#include "playback/volume.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

using playback::engine;

namespace {

// Finds the device number for a name: -1 for the empty name, 0 when no menu item matches. A device
// that is already in use counts as opened without a restart of the output. The caller passes the
// record's own deviceName by reference, so name changes with the assignment at the end and must
// not be read after it.
void switchOutput(const std::string& name) {
    AppSettings& s = appSettings();
    int device = name.empty() ? -1 : 0;
    if (!name.empty())
        for (const playback::DeviceMenuItem& d : playback::deviceMenuItems())
            if (d.name == name) device = d.number;
    // 0 here means the named device is not there (any more).
    const bool opened = device != 0 && (device == engine().deviceIndex() || playback::reinitOutput(device));
    if (!opened) announce(translate("Failed to switch audio device"), true);
    s.deviceName = engine().deviceName();
}

void applyVolume(bool legacyBefore) {
    const al::Handle out = engine().output();
    const bool legacy = appSettings().legacyVolume;
    if (out && legacy != legacyBefore) {
        if (legacy) {
            // The stream's volume attribute carries the gain from now on.
            removeVolumeStage();
        } else {
            // The gain stage is about to carry the volume, so the attribute goes back to neutral;
            // otherwise both would scale the sound.
            al::channelSetAttribute(out, al::Attrib::Vol, 1.0f);
            applyEffectChain();  // puts the gain stage back
        }
    }
    storeVolume(currentVolume());
}

void applyStreamValues(const AppSettings& before) {
    const AppSettings& s = appSettings();
    const float values[] = {s.pitch, s.tempo, s.rate};
    const float old[] = {before.pitch, before.tempo, before.rate};
    // Effect numbers are the array index plus one: 1 pitch, 2 tempo, 3 rate. Both arrays must keep
    // this order.
    for (int i = 0; i < 3; ++i)
        if (values[i] != old[i]) setEffectParameter(i + 1, values[i]);
    if (s.skipSilenceLevel != before.skipSilenceLevel) playback::setSkipSilenceLevel(s.skipSilenceLevel);
}

void applyChain(const AppSettings& before) {
    const AppSettings s = appSettings();  // the setters below write the record
    if (s.reverbAlgorithm != before.reverbAlgorithm) setReverbAlgorithm(s.reverbAlgorithm);
    // Starts after DspReverb because the reverb is chosen by its algorithm above, not by a flag.
    for (int kind = DspReverb + 1; kind < AppSettings::kDspEffectCount; ++kind)
        if (s.dspEnabled[size_t(kind)] != before.dspEnabled[size_t(kind)])
            setDspEffectEnabled(kind, s.dspEnabled[size_t(kind)]);
    // The bands take their centre when they are made.
    const bool moved = s.eqBassFreq != before.eqBassFreq || s.eqMidFreq != before.eqMidFreq ||
                       s.eqTrebleFreq != before.eqTrebleFreq;
    // An EQ that was just switched on got its bands from the loop above, with the new frequencies.
    // One that was on before and after has to be taken out and put back.
    if (moved && s.dspEnabled[DspEq] && before.dspEnabled[DspEq]) {
        setDspEffectEnabled(DspEq, false);
        setDspEffectEnabled(DspEq, true);
    }
    refreshLoudness();
}

void applyImpulseResponse() {
    const AppSettings& s = appSettings();
    forgetImpulseResponse();  // the stored file is read again when next needed
    if (!s.dspEnabled[DspConvolution] || s.convolutionIR.empty()) return;
    // Needed now: read it, and say why when it cannot be used.
    const std::string problem = convolutionProblem();
    if (!problem.empty()) announce(problem, true);
}

}  // namespace

SettingApplySet applySettings(const AppSettings& before, const AppSettings& after) {
    AppSettings next = after;
    // Normalising comes before the comparison, so a value that is brought back to its old setting
    // does not count as a change.
    normaliseSettings(next);
    const SettingApplySet changed = changedSettings(before, next);
    // before must not refer to the live record: this assignment would overwrite it, and the field
    // comparisons in the helpers would find no difference.
    appSettings() = std::move(next);
    const AppSettings& s = appSettings();

    if (changed.has(SettingApply::AudioBuffers)) {
        // Set before switchOutput, so that an output reopened there finds the new values in place.
        al::setConfig(al::Config::Buffer, s.bufferSize);
        al::setConfig(al::Config::UpdatePeriod, s.updatePeriod);
    }
    if (changed.has(SettingApply::OutputDevice)) switchOutput(s.deviceName);
    if (changed.has(SettingApply::WindowTitle)) refreshTitle();
    if (changed.has(SettingApply::Volume)) applyVolume(before.legacyVolume);
    if (changed.has(SettingApply::StreamValues)) applyStreamValues(before);
    if (changed.has(SettingApply::EffectsChain)) applyChain(before);
    if (changed.has(SettingApply::ImpulseResponse)) applyImpulseResponse();
    if (changed.has(SettingApply::MidiFont) && !playback::applyMidiSettings())
        announce(translate("The SoundFont could not be loaded; MIDI files play with the system's SoundFont."), true);
    return changed;
}
