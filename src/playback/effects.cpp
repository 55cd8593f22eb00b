/*
 * Holds the adjustable playback and DSP values and turns key presses into clamped, applied and
 * spoken changes. An operation picks the current parameter from the list of enabled rows, works
 * out a new value and passes it to setEffectParameter, which limits, stores and applies it; the
 * stored value is then read back to build the speech. Ids 0..3 live in the settings record and go
 * to the current media session, the rest live in `values` and go to the DSP chain. A parameter's
 * id is its row position in kTable, and literal ids such as 18, 32 or 34 appear in the code, so
 * inserting or moving a row means changing those too.
 */
#include "playback/effects.h"

#include "persistence/app_settings.h"
#include "persistence/ini_file.h"
#include "persistence/settings_store.h"
#include "playback/convolution_reverb.h"
#include "playback/dsp_chain.h"
#include "playback/media_session.h"
#include "playback/volume.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using O = EffectOwner;

// The order is the order "[" and "]" walk.  Names and units are kept_()
// texts: they, and the formats that speak them, stay English in every
// language.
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
    // The array has a slot for ids 0..3 as well, so an id indexes it without an offset; those four
    // slots are not read, since getEffectParameter takes the stream values from the settings.
    // kTable is defined earlier in the same file and is therefore ready when this runs.
    std::array<float, kEffectParamCount> v{};
    for (int i = 0; i < kEffectParamCount; ++i) v[size_t(i)] = kTable[i].defaultValue;
    return v;
}();

// The volume limit can change at run time, so it comes from maxVolume() and not from row 0 of the
// table. Limits are taken through here; reading kTable[0].maximum directly would skip that
// setting.
float maximumOf(int id) { return id == 0 ? maxVolume() : kTable[id].maximum; }

}  // namespace

// An id out of range gives the nearest row instead of failing: -1 returns the Volume row and 99
// the 3D Listener Z row. The reference stays valid for the whole run, as the table is static.
const EffectParamInfo& effectParamInfo(int id) { return kTable[std::clamp(id, 0, kEffectParamCount - 1)]; }

// Stream values are read from the settings each time, so a change made there by other code shows
// up here without any notice.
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

namespace {

// Stays within 0..37: it is set only from cycle list entries or after the range check in
// selectEffectParameter. That is why it can index kTable unchecked. Its effect may still be
// switched off, which selectCurrent deals with.
int currentId = 0;
std::function<void()> streamValueObserver;

bool liveStream() { return playback::currentSession().live(); }

// Tempo and rate cannot change a stream without a length.
bool refusedWhileLive(int id) {
    // A refusal also speaks, so call this only when the change is really about to happen. Callers
    // test for a negative id first, which keeps an empty cycle list silent.
    if ((id == 2 || id == 3) && liveStream()) {
        announce(translate("Not available for live streams"), true);
        return true;
    }
    return false;
}

// The current parameter, moved to the first of the cycle list when its
// effect was switched off; -1 when the list is empty.
int selectCurrent() {
    // The list is built afresh on each call, because effects can be switched on or off between two
    // key presses.
    const std::vector<int> list = buildEffectCycleList();
    if (list.empty()) return -1;
    if (std::find(list.begin(), list.end(), currentId) == list.end()) currentId = list.front();
    return currentId;
}

bool ownerEnabled(EffectOwner owner) {
    // One algorithm number decides all three reverb groups, so at most one of them is in the cycle
    // list, and with algorithm 0 none is.
    const int algorithm = reverbAlgorithm();
    switch (owner) {
        case O::Stream: return false;  // decided per row
        case O::Freeverb: return algorithm == 1;
        case O::Dx8Reverb: return algorithm == 2;
        case O::I3dl2Reverb: return algorithm == 3;
        case O::Echo: return isDspEffectEnabled(DspEcho);
        case O::Eq: return isDspEffectEnabled(DspEq);
        case O::Compressor: return isDspEffectEnabled(DspCompressor);
        case O::StereoWidth: return isDspEffectEnabled(DspStereoWidth);
        case O::CenterCancel: return isDspEffectEnabled(DspCenterCancel);
        case O::Convolution: return isDspEffectEnabled(DspConvolution);
        case O::Spatial: return isDspEffectEnabled(DspSpatialAudio);
    }
    return false;
}

// Index 0..3; callers check the range.
bool& streamFlag(int index) {
    // Returns a reference into the settings record, so assigning to the result changes the setting
    // itself. Any index other than 0, 1 or 2 lands on the rate flag, hence the need for a checked
    // range.
    AppSettings& s = appSettings();
    switch (index) {
        case 0: return s.effectVolume;
        case 1: return s.effectPitch;
        case 2: return s.effectTempo;
        default: return s.effectRate;
    }
}

// 2^(1/12): one semitone up.
constexpr double kSemitone = 1.0594631;

std::string formatted(const char* format, const char* name, double value, const char* unit) {
    // snprintf cuts a longer text to 63 characters and still terminates it.
    char text[64];
    std::snprintf(text, sizeof text, format, name, value, unit);
    return text;
}

// A value with as many decimals as its step needs to be told from the next
// one (a step of 0.1 is heard as "0.6", not "1"), and more, up to three,
// where the value lies off the step grid (a range end such as 0.001 or 1.49).
std::string valueWithDecimals(double value, float step) {
    int decimals = 0;
    // Counts how often the step must be multiplied by ten to become whole: 5 needs 0 decimals, 0.1
    // needs 1, 0.01 needs 2. The 1e-6 tolerance is needed because 0.01f times 100 comes to
    // slightly less than 1 and would otherwise count as a fraction.
    for (double s = step; decimals < 3 && s - std::floor(s + 1e-6) > 1e-6; s *= 10) ++decimals;
    char text[32];
    // Adds decimals until the printed text reads back as the value. With a step of 0.5, 1.49 first
    // prints as "1.5", which is off by 0.01, and then as "1.49", which is kept. Three decimals end
    // the loop in any case.
    for (;; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        if (decimals >= 3 || std::fabs(std::strtod(text, nullptr) - value) < 1e-4) break;
    }
    return text;
}

// The value without the effect's name ("+3%" for "Tempo +3%"): what is
// said in brief while the user adjusts the effect they chose.
std::string effectValueOnly(int id, const std::string& text) {
    // Cuts the row name, an optional colon and the spaces: "Echo Delay 350ms" gives "350ms" and
    // "3D Mode: Binaural" gives "Binaural". A text that does not start with the name gives an
    // empty string.
    const std::string name = kTable[id].name;
    if (text.compare(0, name.size(), name) != 0) return {};
    size_t at = name.size();
    if (at < text.size() && text[at] == ':') ++at;
    while (at < text.size() && text[at] == ' ') ++at;
    return at < text.size() ? text.substr(at) : std::string();
}

void setAndAnnounce(int id, float value) {
    // The text is built after the change, from the stored value, so the user hears what the
    // clamping left and not what was asked for. Callers pass the id selectCurrent returned, which
    // equals currentId.
    setEffectParameter(id, value);
    std::string text = effectParameterText(currentId);
    std::string brief = effectValueOnly(currentId, text);
    announce({std::move(text), SpeechCategory::EffectValue, SpeechPriority::Interrupt, std::move(brief)});
}

}  // namespace

void setEffectParameter(int id, float value) {
    if (id < 0 || id >= kEffectParamCount) return;
    const EffectParamInfo& row = kTable[id];
    // This has to come before the clamp: every comparison with NaN is false, so std::clamp would
    // hand it through unchanged.
    if (std::isnan(value)) value = row.minimum;
    value = std::clamp(value, row.minimum, maximumOf(id));
    AppSettings& s = appSettings();
    if (id >= kFirstDspParamId) {
        // Stored before updateEffectParameter runs, so a read through getEffectParameter during
        // the update finds the new value.
        values[size_t(id)] = value;
        setDspParamValue(id, value);
        updateEffectParameter(id);
        return;
    }
    playback::MediaSession& session = playback::currentSession();
    switch (id) {
        case 0:
            storeVolume(value);
            break;
        case 1:
            // The setting is written as well as the session, so the next stream starts with the
            // same value even if nothing plays now.
            s.pitch = value;
            session.applyPitch(value);
            break;
        case 2:
            s.tempo = value;
            session.applyTempo(value);
            break;
        case 3:
            s.rate = value;
            session.applyRate(value);
            break;
    }
    // Volume changes do not reach the observer. It runs last, when the new value is already in the
    // settings and applied.
    if (id != 0 && streamValueObserver) streamValueObserver();
}

void setStreamValueObserver(std::function<void()> observer) { streamValueObserver = std::move(observer); }

std::vector<int> buildEffectCycleList() {
    std::vector<int> list;
    for (int id = 0; id < kEffectParamCount; ++id) {
        // Stream rows are switched one by one, and their id doubles as the flag index; the other
        // rows follow their owner, so an effect brings in all its rows together. Going through the
        // ids in order keeps the list sorted, which cycling relies on.
        const bool in = kTable[id].owner == O::Stream ? streamFlag(id) : ownerEnabled(kTable[id].owner);
        if (in) list.push_back(id);
    }
    return list;
}

int currentEffectParameter() { return currentId; }

void selectEffectParameter(int id) {
    if (id >= 0 && id < kEffectParamCount) currentId = id;
}

void cycleEffectParameter(int delta) {
    const std::vector<int> list = buildEffectCycleList();
    if (list.empty()) {
        announce(translate("No parameters available"), true);
        return;
    }
    // If the current effect has been switched off, the press selects the first entry whatever the
    // direction and does not step on from it. Otherwise the position moves by delta within the
    // list: in a list of 5, position 4 plus 1 stays 4.
    auto at = std::find(list.begin(), list.end(), currentId);
    // No wrap-around: "[" on the first and "]" on the last stay put.
    const int pos = at == list.end() ? 0 : std::clamp(int(at - list.begin()) + delta, 0, int(list.size()) - 1);
    currentId = list[size_t(pos)];
    announceEffectParameter();
}

void adjustEffectParameter(int direction) {
    // From here on id is also currentId. If the selection had to move to the first entry, the
    // press already changes that entry.
    const int id = selectCurrent();
    if (id < 0 || refusedWhileLive(id)) return;
    const EffectParamInfo& row = kTable[id];
    const double minimum = row.minimum, maximum = maximumOf(id);
    double value = getEffectParameter(id);
    // In this mode rate moves by a musical interval: 1.0 goes to about 1.059, and twelve presses
    // up come close to 2.0. Dividing on the way down undoes a press up, which adding a fixed step
    // to a ratio would not do.
    if (id == 3 && appSettings().rateStepMode == 1) {
        value = direction > 0 ? value * kSemitone : value / kSemitone;
        setAndAnnounce(id, float(std::clamp(value, minimum, maximum)));
        return;
    }
    // The volume step is a user setting, held to 0.01..0.25 so that a stored 0 cannot leave the
    // keys without effect and a large one cannot jump across the range.
    const double step = id == 0 ? std::clamp(double(appSettings().volumeStep), 0.01, 0.25) : double(row.step);
    value += direction * step;
    // Rotation wraps over a span of 360, so -180 - 5 = -185 becomes 175. The on/off rows add the
    // step to the span, giving a period of 2: 1 + 1 = 2 becomes 0, and 0 - 1 = -1 becomes 1, so
    // both keys flip the value.
    if (id == 32) {
        // Rotation goes round: 180 + 5 is -175.
        const double span = maximum - minimum;
        while (value > maximum) value -= span;
        while (value < minimum) value += span;
    } else if (id == 33 || id == 34) {
        // On/off rows: every press flips.
        const double period = maximum - minimum + step;
        while (value > maximum) value -= period;
        while (value < minimum) value += period;
    } else {
        value = std::clamp(value, minimum, maximum);
    }
    setAndAnnounce(id, float(value));
}

void resetEffectParameter() {
    const int id = selectCurrent();
    if (id < 0 || refusedWhileLive(id)) return;
    // Takes the default from the table for stream rows too, so resetting the volume gives 1 and
    // resetting the rate 1, before setEffectParameter applies its limits.
    setAndAnnounce(id, kTable[id].defaultValue);
}

void setEffectParameterToMinimum() {
    const int id = selectCurrent();
    if (id < 0 || refusedWhileLive(id)) return;
    setAndAnnounce(id, kTable[id].minimum);
}

void setEffectParameterToMaximum() {
    const int id = selectCurrent();
    if (id < 0 || refusedWhileLive(id)) return;
    // Goes through maximumOf so that the volume ends at the limit in force, not at the table's 4.
    setAndAnnounce(id, maximumOf(id));
}

std::string effectParameterText(int id) {
    if (id < 0 || id >= kEffectParamCount) return {};
    const EffectParamInfo& row = kTable[id];
    const double value = getEffectParameter(id);
    switch (id) {
        case 0: {
            char text[64];
            // Rounds instead of cutting off: 0.29 held as a float is slightly below 0.29, and a
            // plain conversion of 28.999999 would say 28%.
            std::snprintf(text, sizeof text, kept_("%s %d%s"), row.name, int(std::floor(value * 100 + 0.5)), row.unit);
            return text;
        }
        // Pitch and the three EQ bands are offsets around zero, so the sign is always spoken, as
        // in "Pitch +3 semitones".
        case 1:
        case 18:
        case 19:
        case 20:
            // Zero reads "+0", never "-0".
            return formatted(kept_("%s %+.0f%s"), row.name, std::fabs(value) < 0.5 ? 0.0 : value, row.unit);
        case 3: return formatted(kept_("%s %.2f%s"), row.name, value, row.unit);
        // The on/off rows are kept as floats, so 0.5 is the dividing line here and in the next
        // case.
        case 33: return std::string(kept_("3D Mode: ")) + (value >= 0.5 ? kept_("5.1 Surround") : kept_("Binaural"));
        case 34: return std::string(kept_("3D Rear Speaker: ")) + (value >= 0.5 ? kept_("On") : kept_("Off"));
        default: return std::string(row.name) + " " + valueWithDecimals(value, row.step) + row.unit;
    }
}

void announceEffectParameter() {
    // A choice, not a value in a run: a quick "[" then Up must still name
    // the effect before the value.
    announce({effectParameterText(currentId), SpeechCategory::EffectChoice});
}

// The range test must stand before streamFlag, which would answer any other index with the rate
// flag.
bool isStreamEffectEnabled(int index) { return index >= 0 && index <= 3 && streamFlag(index); }

void setStreamEffectEnabled(int index, bool on) {
    if (index >= 0 && index <= 3) streamFlag(index) = on;
}

void toggleStreamEffect(int index) {
    if (index < 0 || index > 3) return;
    // A reference, so flipping it changes the setting and the message below sees the new state.
    bool& flag = streamFlag(index);
    flag = !flag;
    announce(std::string(kTable[index].name) + (flag ? kept_(" enabled") : kept_(" disabled")), true);
}

void toggleDspEffect(int kind) {
    if (kind < 0 || kind >= kDspKindCount) return;
    if (kind == DspReverb) {
        static const char* const kAlgorithms[] = {kept_("Off"), kept_("Freeverb"), kept_("DX8 Reverb"), kept_("I3DL2 Reverb")};
        // Each press goes one on: 0, 1, 2, 3 and back to 0. The name is looked up from the
        // algorithm read back afterwards, so it tells what is actually in force; kAlgorithms must
        // keep the order of the algorithm numbers.
        setReverbAlgorithm((reverbAlgorithm() + 1) % 4);
        announce(std::string(kept_("Reverb: ")) + kAlgorithms[reverbAlgorithm()], true);
        return;
    }
    // Indexed by kind, so the order must follow the Dsp constants. A new kind without a name here
    // would leave a null entry, and building a std::string from that is undefined.
    static const char* const kNames[kDspKindCount] = {kept_("Reverb"),       kept_("Echo"),          kept_("EQ"),
                                                      kept_("Compressor"),   kept_("Stereo Width"),  kept_("Center Cancel"),
                                                      kept_("Convolution"),  kept_("3D Audio")};
    const bool on = !isDspEffectEnabled(kind);
    std::string text = std::string(kNames[kind]) + (on ? kept_(" enabled") : kept_(" disabled"));
    // Convolution needs an impulse response: say so rather than let the
    // user listen for it.
    if (on && kind == DspConvolution) {
        const std::string problem = convolutionProblem();
        if (!problem.empty()) text += ". " + problem;
    }
    // Said first: 3D audio that cannot start shows its error box after it.
    announce(text, true);
    // Uses the state worked out before the announcement, so the spoken word and the request agree.
    setDspEffectEnabled(kind, on);
}

void loadEffectParameters() {
    for (int id = kFirstDspParamId; id < kEffectParamCount; ++id) {
        values[size_t(id)] = kTable[id].defaultValue;
        // An empty text means no stored value, and the default is used. Everything passes through
        // setEffectParameter, so a value outside the range is pulled in: an EchoFeedback of 95
        // becomes 90, and a NaN the minimum.
        const std::string text = dspParamText(id);
        setEffectParameter(id, text.empty() ? kTable[id].defaultValue : float(parseIniDecimal(text)));
    }
}
