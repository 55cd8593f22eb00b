// The DSP effects chain on the engine's output stream.
//
// Eight effects the user switches on and off (kind 0 reverb, 1 echo, 2 EQ,
// 3 compressor, 4 stereo width, 5 center cancel, 6 convolution, 7 3D audio)
// plus the volume stage, and after it a safety limiter that keeps every
// sample within full scale (and leaves anything below it untouched).  Reverb is present exactly
// when the reverb algorithm is not Off (0 Off, 1 Freeverb, 2 DX8, 3 I3DL2).
// The flags and the algorithm live in the settings record; parameter values
// come from effects.h.
//
// GUI thread only; the processors run on the mixer thread and read their
// parameters once per buffer.
#pragma once

#include "audiolib/audiolib.h"

inline constexpr int kDspKindCount = 8;

// Adds every enabled effect that is not on the output stream yet (nothing
// without an output stream).  Called after every stream open, when an
// effect is switched on and when the reverb algorithm changes.  3D audio
// first readies its engine for the stream's rate (the HRTF file is read
// here, on this thread); when that fails an error box titled "3D Audio
// Error" says why and 3D audio is switched off.  Should 3D processing fail
// later, it passes the audio dry, then is switched off here and the place
// where it stopped is spoken.
void applyEffectChain();
// Removes every effect and processor from the output stream; called before
// the engine frees or replaces it.
void removeEffectChain();
// Stores the flag; adds or removes that kind's effects on the playing
// stream.  Kinds above 7 are ignored.
void setDspEffectEnabled(int kind, bool on);
// Replaces the present reverb.  Values outside 0..3 are ignored.
void setReverbAlgorithm(int algorithm);
int reverbAlgorithm();
// Kind 0: the algorithm is not Off; else the flag.
bool isDspEffectEnabled(int kind);
// Pushes the stored value of parameter `id` (4..37) into the running effect:
// reads its parameters, replaces the fields the id maps to and writes them
// back.  Ignored when that effect is not on the stream (the value is used
// when it is created).
void updateEffectParameter(int id);

// The effects and processors the chain put on the current output stream.
enum class ChainSlot {
    Reverb, Echo, EqPreamp, EqBass, EqMid, EqTreble, Compressor,
    StereoWidth, CenterCancel, Convolution, Spatial,
};
// The handle in `slot` on the current output stream; 0 when absent.
al::Handle chainHandle(ChainSlot slot);
