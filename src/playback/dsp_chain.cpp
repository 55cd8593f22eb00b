#include "playback/dsp_chain.h"

#include "audio/center_cancel.h"
#include "audio/peak_limiter.h"
#include "audio/spatial_audio.h"
#include "audio/stereo_width.h"
#include "persistence/app_settings.h"
#include "playback/convolution_reverb.h"
#include "playback/effects.h"
#include "playback/loudness.h"
#include "playback/media_session.h"
#include "playback/volume.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>


namespace {

// Effect handles on chainOutput; 0 when absent.
struct ChainHandles {
    al::Handle reverb = 0;
    int reverbAlgorithm = 0;  // the algorithm `reverb` was made with
    al::Handle echo = 0;
    al::Handle eqPreamp = 0;
    al::Handle eqBand[3] = {0, 0, 0};  // bass, mid, treble
    al::Handle compressor = 0;
    al::Handle stereoWidth = 0;
    al::Handle centerCancel = 0;
    al::Handle convolution = 0;
    al::Handle spatial = 0;
};

ChainHandles handles;
// The output stream the handles belong to.  When the engine has moved on to
// another stream without removing the chain (the old one was freed under
// it), the handles are stale and are forgotten.
al::Handle chainOutput = 0;

// What the own processors read on the mixer thread, once per buffer.
std::atomic<float> widthFactor{1.0f};   // id 26 / 100
std::atomic<float> cancelAmount{0.0f};  // id 27 / 100
std::atomic<float> convolutionMix{50.0f};   // id 28, percent
std::atomic<float> convolutionGain{0.0f};   // id 29, dB

// One for the whole program; made on the GUI thread the first time center
// cancel is installed, never freed (its processor may still be running on
// a stream that is being torn down).
CenterCanceller* canceller = nullptr;

constexpr int kEqParamIds[3] = {18, 19, 20};

// The safety limiter: the very last stage, after the volume, so that no
// effect setting and no volume can drive the output past full scale,
// where the sound card would clip it hard.
constexpr int kLimiterPriority = kVolumeStagePriority - 1;
constexpr float kLimiterCeiling = 1.0f;

al::Handle limiterOutput = 0, limiterHandle = 0;

void applyLimiter(al::Handle out) {
    if (limiterOutput == out && limiterHandle) return;
    al::ChannelInfo info;
    const int rate = al::channelGetInfo(out, info) && info.freq > 0 ? info.freq : 44100;
    auto limiter = std::make_shared<PeakLimiter>(kLimiterCeiling, rate);
    limiterHandle = al::channelSetDsp(
        out, [limiter](al::Handle, al::Handle, float* b, uint32_t n, int c) { limiter->process(b, n, c); },
        kLimiterPriority);
    limiterOutput = limiterHandle ? out : 0;
}

void removeLimiter() {
    if (limiterOutput && limiterHandle) al::channelRemoveDsp(limiterOutput, limiterHandle);
    limiterOutput = limiterHandle = 0;
}

float param(int id) { return getEffectParameter(id); }

al::Handle currentOutput() {
    const al::Handle out = playback::currentSession().heardStream();
    if (out != chainOutput) {
        handles = ChainHandles{};
        chainOutput = out;
    }
    return out;
}

void removeFx(al::Handle out, al::Handle& fx) {
    if (fx && out) al::channelRemoveFx(out, fx);
    fx = 0;
}

void removeDsp(al::Handle out, al::Handle& dsp) {
    if (dsp && out) al::channelRemoveDsp(out, dsp);
    dsp = 0;
}

// ---- parameter structures, from the stored values ----

void fillFreeverb(al::FreeverbParams& p) {
    // The fill functions set only the fields that follow stored parameters; the fixed ones are set
    // when the effect is made. Id 4 is a percentage, and wet is scaled by 3: a stored 50 gives dry
    // 0.5 and wet 1.5.
    const float mix = param(4) / 100;
    p.dryMix = 1 - mix;
    p.wetMix = mix * 3;
    p.roomSize = param(5) / 100;
    p.damp = param(6) / 100;
}

void fillDx8Reverb(al::Dx8ReverbParams& p) {
    p.reverbMix = param(9);
    p.reverbTime = param(7);
    p.highFreqRtRatio = param(8);
}

void fillI3dl2Reverb(al::I3dl2ReverbParams& p) {
    p.room = int(param(10));
    p.decayTime = param(11);
    p.diffusion = param(12);
    p.density = param(13);
}

// Ids 15 and 16 are percentages and the delay is divided by 1000: mix 30, feedback 40 and delay
// 250 give dry 0.7, wet 0.3, feedback 0.4 and delay 0.25.
void fillEcho(al::EchoParams& p) {
    const float mix = param(16) / 100;
    p.dryMix = 1 - mix;
    p.wetMix = mix;
    p.feedback = param(15) / 100;
    p.delay = param(14) / 1000;
}

// Turns id 17 from decibels into a linear factor, 10^(dB/20): 0 gives 1, 20 gives 10 and -20 gives
// 0.1. The structure is built whole, so a change is written without reading the running effect
// first.
al::VolumeParams preampParams() {
    al::VolumeParams p;
    p.channel = al::ChanAll;
    p.volume = std::pow(10.0f, param(17) / 20);
    return p;
}

void fillCompressor(al::CompressorParams& p) {
    p.gain = param(25);
    p.threshold = param(21);
    p.ratio = param(22);
    p.attack = param(23);
    p.release = param(24);
}

// ---- creation ----

al::Handle addReverb(al::Handle out, int algorithm) {
    // A result of 0 means no reverb: the algorithm is outside 1 to 3, or the effect could not be
    // made. The caller then records it as absent, so the next applyEffectChain tries again.
    switch (algorithm) {
        case 1: {
            al::Handle fx = al::channelSetFx(out, al::FxType::Freeverb, 0);
            if (fx) {
                al::FreeverbParams p;
                fillFreeverb(p);
                p.width = 1.0f;
                p.mode = 0;
                p.channel = al::ChanAll;
                al::fxSetParameters(fx, p);
            }
            return fx;
        }
        case 2: {
            al::Handle fx = al::channelSetFx(out, al::FxType::Dx8Reverb, 0);
            if (fx) {
                al::Dx8ReverbParams p;
                p.inGain = 0;
                fillDx8Reverb(p);
                al::fxSetParameters(fx, p);
            }
            return fx;
        }
        case 3: {
            al::Handle fx = al::channelSetFx(out, al::FxType::Dx8I3dl2Reverb, 0);
            if (fx) {
                al::I3dl2ReverbParams p;
                p.roomHf = 0;
                p.roomRolloffFactor = 0;
                p.decayHfRatio = 0.83f;
                p.reflections = -2602;
                p.reflectionsDelay = 0.007f;
                p.reverb = 200;
                p.reverbDelay = 0.011f;
                p.hfReference = 5000;
                fillI3dl2Reverb(p);
                al::fxSetParameters(fx, p);
            }
            return fx;
        }
        default: return 0;
    }
}

al::Handle addEcho(al::Handle out) {
    al::Handle fx = al::channelSetFx(out, al::FxType::Echo4, 0);
    if (fx) {
        al::EchoParams p;
        fillEcho(p);
        p.stereo = true;
        p.channel = al::ChanAll;
        al::fxSetParameters(fx, p);
    }
    return fx;
}

al::Handle addPreamp(al::Handle out) {
    al::Handle fx = al::channelSetFx(out, al::FxType::Volume, 0);
    if (fx) al::fxSetParameters(fx, preampParams());
    return fx;
}

double bandCentre(int band) {
    const AppSettings& s = appSettings();
    return band == 0 ? s.eqBassFreq : band == 1 ? s.eqMidFreq : s.eqTrebleFreq;
}

al::Handle addBand(al::Handle out, int band) {
    al::Handle fx = al::channelSetFx(out, al::FxType::PeakEq, 0);
    if (fx) {
        al::PeakEqParams p;
        // Each of the three bands is an effect of its own, so the index inside the effect is 0 for
        // bass, mid and treble alike.
        p.band = 0;
        p.bandwidth = 2.5f;
        p.q = 0;
        p.center = float(bandCentre(band));
        p.gain = param(kEqParamIds[band]);
        p.channel = al::ChanAll;
        al::fxSetParameters(fx, p);
    }
    return fx;
}

al::Handle addCompressor(al::Handle out) {
    al::Handle fx = al::channelSetFx(out, al::FxType::Compressor2, 0);
    if (fx) {
        al::CompressorParams p;
        fillCompressor(p);
        p.channel = al::ChanAll;
        al::fxSetParameters(fx, p);
    }
    return fx;
}

void stereoWidthStage(al::Handle, al::Handle, float* buffer, uint32_t frames, int channels) {
    applyStereoWidth(buffer, frames, channels, widthFactor.load(std::memory_order_relaxed));
}

// `canceller` needs no null check here, because applyEffectChain makes it before it installs this
// stage.
void centerCancelStage(al::Handle, al::Handle, float* buffer, uint32_t frames, int channels) {
    canceller->process(buffer, frames, channels, cancelAmount.load(std::memory_order_relaxed));
}

// 3D audio.  The parameters are read once per buffer (ids 30, 31, 32 and
// 35 to 37); layout and rear speaker go to the engine when they change.
std::atomic<float> spatialBlend{1}, spatialWidth{45}, spatialRotation{0};
std::atomic<float> spatialX{0}, spatialY{0}, spatialZ{0};
// The 3D processor that failed; it passes every buffer dry until the GUI
// thread has taken it off the stream.
std::atomic<al::Handle> failedSpatial{0};

// The values are stored one by one, so a buffer processed in the middle of a change may see some
// new and some old. Blend goes from percent to a fraction: 75 gives 0.75.
void publishSpatialParams() {
    spatialBlend.store(param(30) / 100, std::memory_order_relaxed);
    spatialWidth.store(param(31), std::memory_order_relaxed);
    spatialRotation.store(param(32), std::memory_order_relaxed);
    spatialX.store(param(35), std::memory_order_relaxed);
    spatialY.store(param(36), std::memory_order_relaxed);
    spatialZ.store(param(37), std::memory_order_relaxed);
}

// GUI thread, after the processor `dsp` reported a failure: 3D goes off
// and the user hears where it stopped.  A report about a processor that is
// no longer on the stream (the track changed meanwhile) is dropped.
void spatialFailed(al::Handle dsp, int outer, int inner) {
    if (dsp != chainHandle(ChainSlot::Spatial)) return;
    setDspEffectEnabled(DspSpatialAudio, false);
    char text[256];
    // A translation must keep both %d, since the two step numbers are passed in this order. Text
    // beyond 255 bytes is cut off.
    std::snprintf(text, sizeof text,
                  translate("3D Audio crashed at step %d dot %d with an invalid sample value. 120 is fill, "
                            "130 is deinterleave, 150 is surround, 160 is binaural, 170 is done.")
                      .c_str(),
                  outer, inner);
    announce(text, true);
}

void spatialStage(al::Handle dsp, al::Handle, float* buffer, uint32_t frames, int channels) {
    // Without this check, buffers that arrive before the GUI thread has acted would run the failed
    // engine again. The test is by handle, so a processor installed later under another handle is
    // not held back.
    if (failedSpatial.load(std::memory_order_relaxed) == dsp) return;
    SpatialParams p;
    p.blend = spatialBlend.load(std::memory_order_relaxed);
    p.width = spatialWidth.load(std::memory_order_relaxed);
    p.rotation = spatialRotation.load(std::memory_order_relaxed);
    p.x = spatialX.load(std::memory_order_relaxed);
    p.y = spatialY.load(std::memory_order_relaxed);
    p.z = spatialZ.load(std::memory_order_relaxed);
    SpatialAudioEngine& engine = get3DEngine();
    if (engine.process(buffer, frames, channels, p) != SpatialAudioEngine::Outcome::Failed) return;
    // Once per failure: the post is the only allocation on this thread.
    failedSpatial.store(dsp, std::memory_order_relaxed);
    // The step numbers are read now and copied into the post, because the engine may have moved on
    // by the time the GUI thread runs it.
    const int outer = engine.outerStep(), inner = engine.innerStep();
    runOnGui([dsp, outer, inner] { spatialFailed(dsp, outer, inner); });
}

// Readies the 3D engine for the stream's rate and installs its processor;
// when the HRTFs cannot be had, says why in a box and switches 3D off.
void addSpatial(al::Handle out) {
    publishSpatialParams();
    // Ids 33 and 34 are switches stored as numbers: 0.5 and above means on.
    set3DMode(param(33) >= 0.5f);
    set3DRearCenter(param(34) >= 0.5f);
    al::ChannelInfo info;
    if (al::channelGetInfo(out, info) && init3DEngine(info.freq)) {
        handles.spatial = al::channelSetDsp(out, spatialStage, 0);
        return;
    }
    // The setting is cleared directly, as no processor was installed that would have to be
    // removed. Left on, it would make each later applyEffectChain try again.
    appSettings().dspEnabled[DspSpatialAudio] = false;
    const std::string& why = get3DEngine().errorText();
    showMessage(why.empty() ? translate("3D Audio could not be started.") : why, MessageKind::Error,
                translate("3D Audio Error"));
}

void convolutionStage(al::Handle, al::Handle, float* buffer, uint32_t frames, int channels) {
    getConvolver().process(buffer, frames, channels, convolutionMix.load(std::memory_order_relaxed),
                      convolutionGain.load(std::memory_order_relaxed));
}

void publishProcessorParams() {
    widthFactor.store(param(26) / 100, std::memory_order_relaxed);
    cancelAmount.store(param(27) / 100, std::memory_order_relaxed);
    convolutionMix.store(param(28), std::memory_order_relaxed);
    convolutionGain.store(param(29), std::memory_order_relaxed);
}

// Zeroes the handles of one kind whether or not there is a stream, because zero is what lets
// applyEffectChain add it again. The settings are left to the caller.
void removeKind(al::Handle out, int kind) {
    switch (kind) {
        case DspReverb: removeFx(out, handles.reverb); break;
        case DspEcho: removeFx(out, handles.echo); break;
        case DspEq:
            removeFx(out, handles.eqPreamp);
            for (al::Handle& band : handles.eqBand) removeFx(out, band);
            break;
        case DspCompressor: removeFx(out, handles.compressor); break;
        case DspStereoWidth: removeDsp(out, handles.stereoWidth); break;
        case DspCenterCancel: removeDsp(out, handles.centerCancel); break;
        case DspConvolution: removeDsp(out, handles.convolution); break;
        case DspSpatialAudio: removeDsp(out, handles.spatial); break;
        default: break;
    }
}

// Reads the running effect's parameters, lets `change` replace its fields
// and writes them back.  Nothing when the effect is absent.
template <class Params, class Change>
void rewrite(al::Handle fx, Change change) {
    // Reading first preserves the fields that `change` does not set, such as the channel or an
    // equalizer band's centre. `Params` must match the effect's type; when the read fails, nothing
    // is written.
    if (!fx) return;
    Params p;
    if (!al::fxGetParameters(fx, p)) return;
    change(p);
    al::fxSetParameters(fx, p);
}

}  // namespace

void applyEffectChain() {
    const al::Handle out = currentOutput();
    if (!out) return;
    const AppSettings& s = appSettings();
    publishProcessorParams();

    const int algorithm = reverbAlgorithm();
    if (handles.reverb && handles.reverbAlgorithm != algorithm) removeFx(out, handles.reverb);
    if (algorithm != 0 && !handles.reverb) {
        handles.reverb = addReverb(out, algorithm);
        handles.reverbAlgorithm = handles.reverb ? algorithm : 0;
    }
    if (s.dspEnabled[DspEcho] && !handles.echo) handles.echo = addEcho(out);
    if (s.dspEnabled[DspEq]) {
        if (!handles.eqPreamp) handles.eqPreamp = addPreamp(out);
        for (int band = 0; band < 3; ++band)
            if (!handles.eqBand[band]) handles.eqBand[band] = addBand(out, band);
    }
    if (s.dspEnabled[DspCompressor] && !handles.compressor) handles.compressor = addCompressor(out);
    if (s.dspEnabled[DspStereoWidth] && !handles.stereoWidth)
        handles.stereoWidth = al::channelSetDsp(out, stereoWidthStage, 0);
    if (s.dspEnabled[DspCenterCancel] && !handles.centerCancel) {
        if (!canceller) canceller = new CenterCanceller;
        handles.centerCancel = al::channelSetDsp(out, centerCancelStage, 0);
    }
    if (s.dspEnabled[DspConvolution] && !handles.convolution) {
        // Without an IR the processor is still installed and passes the
        // sound unchanged, so an IR chosen later is heard at once.
        al::ChannelInfo info;
        if (al::channelGetInfo(out, info)) prepareConvolver(info.freq);
        handles.convolution = al::channelSetDsp(out, convolutionStage, 0);
    }
    if (s.dspEnabled[DspSpatialAudio] && !handles.spatial) addSpatial(out);

    applyLoudnessStage(out);
    applyVolumeStage(out);
    applyLimiter(out);
}

void removeEffectChain() {
    const al::Handle out = currentOutput();
    for (int kind = 0; kind < kDspKindCount; ++kind) removeKind(out, kind);
    handles = ChainHandles{};
    removeLoudnessStage();
    removeVolumeStage();
    removeLimiter();
}

void setDspEffectEnabled(int kind, bool on) {
    if (kind < 0 || kind >= kDspKindCount) return;
    // Stored before the stream is looked at: with nothing playing the choice waits for the next
    // applyEffectChain, and with a stream applyEffectChain reads it below.
    appSettings().dspEnabled[size_t(kind)] = on;
    if (kind == DspReverb) return;  // present exactly when the algorithm is not Off
    const al::Handle out = currentOutput();
    if (!out) return;
    if (on) applyEffectChain();
    else removeKind(out, kind);
}

void setReverbAlgorithm(int algorithm) {
    if (algorithm < 0 || algorithm > 3) return;
    const al::Handle out = currentOutput();
    // Removed even when the algorithm stays the same, so choosing it again gives a fresh effect.
    removeKind(out, DspReverb);
    appSettings().reverbAlgorithm = algorithm;
    appSettings().dspEnabled[DspReverb] = algorithm != 0;
    if (algorithm != 0 && out) applyEffectChain();
}

int reverbAlgorithm() { return appSettings().reverbAlgorithm; }

bool isDspEffectEnabled(int kind) {
    // Reverb is answered from its algorithm, which decides whether the effect is put on the
    // stream; its flag is not consulted.
    if (kind == 0) return reverbAlgorithm() != 0;
    if (kind < 0 || kind >= kDspKindCount) return false;
    return appSettings().dspEnabled[size_t(kind)];
}

// Call it after the new value is stored, since the value is read from there. An absent effect is
// skipped and loses nothing: the add functions read the same stored values when it is made.
void updateEffectParameter(int id) {
    currentOutput();
    const ChainHandles& h = handles;
    const bool reverbIs = h.reverb != 0;
    switch (id) {
        case 4: case 5: case 6:
            // Each group of reverb ids belongs to one algorithm. Without this test a structure of
            // the wrong type would be used on the running reverb.
            if (reverbIs && h.reverbAlgorithm == 1) rewrite<al::FreeverbParams>(h.reverb, fillFreeverb);
            break;
        case 7: case 8: case 9:
            if (reverbIs && h.reverbAlgorithm == 2) rewrite<al::Dx8ReverbParams>(h.reverb, fillDx8Reverb);
            break;
        case 10: case 11: case 12: case 13:
            if (reverbIs && h.reverbAlgorithm == 3) rewrite<al::I3dl2ReverbParams>(h.reverb, fillI3dl2Reverb);
            break;
        case 14: case 15: case 16: rewrite<al::EchoParams>(h.echo, fillEcho); break;
        case 17:
            if (h.eqPreamp) al::fxSetParameters(h.eqPreamp, preampParams());
            break;
        case 18: case 19: case 20: {
            // Ids 18 to 20 become bands 0 to 2: 19 gives band 1, the mid one.
            const int band = id - 18;
            rewrite<al::PeakEqParams>(h.eqBand[band], [band](al::PeakEqParams& p) { p.gain = param(kEqParamIds[band]); });
            break;
        }
        case 21: case 22: case 23: case 24: case 25: rewrite<al::CompressorParams>(h.compressor, fillCompressor); break;
        case 26: case 27: case 28: case 29: publishProcessorParams(); break;
        case 30: case 31: case 32: case 35: case 36: case 37: publishSpatialParams(); break;
        case 33: set3DMode(param(33) >= 0.5f); break;
        case 34: set3DRearCenter(param(34) >= 0.5f); break;
        default: break;
    }
}

// Gives 0 when the effect is absent, and also right after the stream has changed, because
// currentOutput has then forgotten the old handles. spatialFailed relies on this to drop late
// reports.
al::Handle chainHandle(ChainSlot slot) {
    currentOutput();
    const ChainHandles& h = handles;
    switch (slot) {
        case ChainSlot::Reverb: return h.reverb;
        case ChainSlot::Echo: return h.echo;
        case ChainSlot::EqPreamp: return h.eqPreamp;
        case ChainSlot::EqBass: return h.eqBand[0];
        case ChainSlot::EqMid: return h.eqBand[1];
        case ChainSlot::EqTreble: return h.eqBand[2];
        case ChainSlot::Compressor: return h.compressor;
        case ChainSlot::StereoWidth: return h.stereoWidth;
        case ChainSlot::CenterCancel: return h.centerCancel;
        case ChainSlot::Convolution: return h.convolution;
        case ChainSlot::Spatial: return h.spatial;
    }
    return 0;
}
