// How long the playlist is: the entries' lengths, and the time left in the
// whole list.
//
// An entry's length is known once it has played (what the engine measured)
// or once a probe has read it from the file's container.  Probes run off
// the GUI thread, a few local files at a time, the entries after the
// current one first (they make the time left); streams are never probed.
// A change to the list makes the probe that runs out of date: its results
// are dropped and probing starts again on the list as it is now.
//
// GUI thread only.
#pragma once

#include <string>

namespace playback {

// Files a probe reads before it hands its results back and the next starts.
inline constexpr int kDurationProbeBatch = 4;

// Starts probing the local files of the list whose length is not known
// yet, unless a probe for this version of the list runs already (one for
// an older version is cancelled).  Called by the status timer; cheap when
// there is nothing to do.
void followPlaylistDurations();
// Ends probing and waits for its worker (the window closes).
void stopPlaylistDurations();
// True from followPlaylistDurations() starting a probe until the last one
// it chained has handed back its results.
bool probingPlaylistDurations();

// What is left of the playlist from the listener's place: the rest of the
// current item and every entry after it, in media seconds (the list's
// order).  `complete` is false when some of them have no known length (a
// stream, a file not probed yet or that states none), or there is no
// current entry.
struct PlaylistTimeLeft {
    double seconds = 0;
    bool complete = true;
};
PlaylistTimeLeft playlistTimeLeft();

// "2 hours 10 minutes", "25 minutes", "40 seconds": a long stretch of
// listening, to the minute from a minute on.
std::string listeningLengthText(double seconds);

}  // namespace playback
