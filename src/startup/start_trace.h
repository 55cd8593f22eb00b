// Start-up timing for bench/bench_player.sh.  With VOX_BENCH_TRACE set in
// the environment the player prints, on standard output, one line
// "start-phase NAME EPOCH_MS" as each step of the start ends, and
// "first-audio-epoch-ms EPOCH_MS" once the device carried the first track,
// then "position-epoch-ms EPOCH_MS SECONDS" about every 250 ms while that
// track plays: SECONDS is the position heard, in seconds of the track
// (what the status bar shows), so the slope is the rate played whatever
// tempo processor makes the sound (1.5 at tempo +50 %).
// Without it every call does nothing.
#pragma once

#include "audiolib/audiolib.h"

// Prints the wall-clock time (milliseconds since 1970) at which the step
// `name` ended.  Any thread.
void traceStartPhase(const char* name);

// Watches `output` from a thread of its own and prints when the device
// first carried it: the watcher asks the layer every millisecond, so the
// time does not wait for the event loop.  Gives up after 20 s (a stream
// that failed or was freed).  Call once, right after the first play, with
// the current session's heard stream.  The positions are read on the GUI
// thread (posted with runOnGui, one at a time: a busy GUI thread only makes
// them sparser) and stop once the session plays another stream.
void traceFirstAudio(al::Handle output);
