// Stream effects and the effect parameters the keyboard walks through.
//
// Every adjustable audio quantity is one of 38 numbered parameters: the
// stream effects (0 volume, 1 pitch, 2 tempo, 3 rate) and the parameters of
// the DSP effects (4..37, see dsp_chain.h).  "[" and "]" move through the
// parameters whose effect is enabled, Up/Down change the selected one by its
// step, Backspace resets it, Ctrl+Home/End send it to its limits; every
// change is spoken.
//
// GUI thread only.  The stream values (volume, pitch, tempo, rate) live in
// the settings record, so the engine gives every new stream what the user
// chose; the DSP values are read by the chain's processors once per buffer.
#pragma once

#include <functional>
#include <string>
#include <vector>

inline constexpr int kEffectParamCount = 38;

// Which enable flag brings a row into the cycle list.
enum class EffectOwner : int {
    Stream,         // stream effect (ids 0..3): its [Effects] flag
    Freeverb,       // reverb algorithm 1
    Dx8Reverb,      // reverb algorithm 2
    I3dl2Reverb,    // reverb algorithm 3
    Echo,
    Eq,
    Compressor,
    StereoWidth,
    CenterCancel,
    Convolution,
    Spatial,        // 3D audio
};

struct EffectParamInfo {
    const char* name;    // announced, never translated
    const char* unit;    // appended without a space ("" when none)
    float minimum, maximum, step, defaultValue;
    EffectOwner owner;
    const char* iniKey;  // [Playback] for ids 0..3, [DSPParams] for 4..37
};

// The row of parameter `id` (0..37).
const EffectParamInfo& effectParamInfo(int id);

// Clamps `value` into the parameter's range (volume: up to 4 with
// amplification allowed, else 1), stores it and applies it: the volume
// through the gain stage (nothing spoken), pitch to the tempo processor,
// tempo to it unless the stream is live, rate as the output's playback
// frequency (rate x source rate) unless the stream is live; DSP values go to
// the chain (updateEffectParameter) and are recorded for the next save.
// Without a stream the value waits for the next one.  NaN is treated as the
// minimum.  Ids outside 0..37 are ignored.
void setEffectParameter(int id, float value);
// Called after setEffectParameter stored a new pitch, tempo or rate, so
// the values remembered per scope hear of it.  Empty to remove.
void setStreamValueObserver(std::function<void()> observer);
// The stored value; 0 for ids outside 0..37.
float getEffectParameter(int id);

// The ids "[" and "]" walk, in table order: stream rows whose flag is on,
// the rows of the present reverb algorithm, and the rows of every enabled
// DSP effect.
std::vector<int> buildEffectCycleList();

// The keyboard operations (commands 230..236, 240..252).  Each first moves
// the selection to the first entry of the cycle list when the current
// parameter's effect is off; with an empty list "[" and "]" say "No
// parameters available" and the others do nothing.  Tempo and rate on a
// live stream are refused with "Not available for live streams".  Changes
// are spoken through announceEffectParameter; toggles always speak.
void cycleEffectParameter(int delta);      // -1 "[" / +1 "]"
void adjustEffectParameter(int direction); // +1 Up / -1 Down
void resetEffectParameter();               // Backspace
void setEffectParameterToMinimum();        // Ctrl+Home
void setEffectParameterToMaximum();        // Ctrl+End
void toggleStreamEffect(int index);        // 0..3: Ctrl+1 .. Ctrl+4
// Whether stream effect `index` (0 volume .. 3 rate) is in the cycle list;
// indexes outside 0..3 read as off and are not stored.
bool isStreamEffectEnabled(int index);
void setStreamEffectEnabled(int index, bool on);
void toggleDspEffect(int kind);            // 0..7: kind 0 cycles the reverb algorithm
// Speaks the current parameter, interrupting, as an effect value ([Speech]
// Effect off keeps it to the announcement history).
void announceEffectParameter();
// The text announceEffectParameter speaks for parameter `id` at its value.
std::string effectParameterText(int id);

// The currently selected parameter id (starts at 0, never saved).
int currentEffectParameter();
// Makes `id` the selected parameter (ids outside 0..37 are ignored).  The
// keys still move to the first entry of the cycle list when its effect is
// not enabled.
void selectEffectParameter(int id);

// Window creation: every DSP value to its default, then the values the
// settings file holds ([DSPParams], clamped).  Stream values come from the
// settings record, which loadSettings filled.
void loadEffectParameters();
