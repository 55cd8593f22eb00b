// The convolution reverb's impulse response (IR): which file is in use,
// loading it, and what the user is told about it.
//
// The IR named in the settings ([DSPEffects] ConvolutionIR) is read the
// first time the effect needs it (switched on, or put on a new stream), so
// a start without the effect reads no file.  A file that cannot be used
// never replaces the IR in use.
//
// GUI thread only, except the Convolver's process(), which the chain's
// processor calls on the mixer thread.
#pragma once

#include "audio/convolution.h"

#include <string>

// The program's one convolver (made on first call, kept for the run).
Convolver& getConvolver();

// Reads `path` and makes it the IR in use.  False when the file cannot be
// used (the previous IR stays); convolutionProblem() then tells why.
bool loadImpulseResponse(const std::string& path);

// A file the user picked for the effect.  When it can be used it becomes
// the IR at once (also on the playing stream), is stored in the settings
// and "Impulse response loaded: NAME" is spoken; otherwise a message box
// says why, and the IR in use and the setting stay as they were.
bool chooseImpulseResponse(const std::string& path);

// Drops the IR in use and forgets which files were tried: the effect is
// as at start (the stored IR is read again when next needed).
void forgetImpulseResponse();

// Reads the IR named in the settings unless it was tried already.
void loadStoredImpulseResponse();

// Prepares the convolver for a stream playing at `rate` Hz: reads the
// stored IR if needed, and starts the effect afresh for that stream.
void prepareConvolver(int rate);

// Why the effect leaves the sound unchanged, as a sentence for the user:
// no IR chosen, or the reason the chosen one could not be used.  Empty
// when an IR is in use.
std::string convolutionProblem();

// The sentence for `error` about the file `path` (named by its file name).
std::string impulseResponseErrorText(IrError error, const std::string& path);
