// Bringing back a live station that dropped.
//
// When a live stream ends without the user asking (the server closed the
// connection, the network failed, or no data came for the network timeout),
// the engine hands it here instead of moving on in the playlist.  Once
// "Connection lost, reconnecting" is said, the station is opened again
// after 1, 2, 4 ... up to 30 s between tries, for up to five minutes from
// the drop.  A running recording stays open and goes on when the station
// is back.  "Reconnected, <station>" is said when audio flows again, "Could
// not reconnect to <station>" when the time ran out (the recording then
// ends too).  Stop, Next, Play/Pause, any other open, a device change and
// exit cancel the tries at once: they all go through the engine's cancel
// of a pending open.
//
// GUI thread only.  The waits between tries run on a thread of their own,
// which only posts; a wait that was cancelled posts nothing.
#pragma once

#include <string>

// How the tries are spaced; the delay doubles from `firstDelayMs` up to
// `maxDelayMs`, and no try starts later than `giveUpMs` after the drop.
struct ReconnectTiming {
    int firstDelayMs = 1000;
    int maxDelayMs = 30000;
    int giveUpMs = 5 * 60 * 1000;
};
// Tests: shorter waits.  Applies to the next drop.
void setReconnectTiming(const ReconnectTiming& timing);

// The live stream that played has ended by itself: starts reconnecting to
// the current playlist entry.  Tears the dead stream down first.  False
// (nothing done) when the current entry is not a URL.
bool reconnectDroppedStream();

// Tries are running (waiting or connecting).
bool reconnecting();

// Stops trying, silently.  Called by the engine whenever an open is
// cancelled; the engine's own open for a try does not cancel it.
void cancelReconnecting();
