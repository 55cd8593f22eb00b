// Files handed over by a second start of the player.
//
// A shell that opens many files at once starts one process per file, a few
// tens of ms apart.  The first becomes the player; the files of the other
// starts arrive one by one.  Files that follow the start, or the file
// before them, by less than 300 ms belong to the same selection: while
// that selection is the one the player started with, they join the list
// it is already playing.  A file after a longer pause begins a new batch,
// which gathers the files that follow it the same way and replaces the
// list once no new file has come for 300 ms.  So one selection is always
// one list, however long the whole burst lasts.
//
// GUI thread only.  The times are passed in, so that tests need no clock.
#pragma once

#include <chrono>
#include <string>

using ForwardingClock = std::chrono::steady_clock;

// The player's window is up at `now`: files that follow within the join
// window join the list it plays.
void startForwardingWindow(ForwardingClock::time_point now);

// Takes one forwarded path that arrived at `now`.  Returns the delay in ms
// with which the batch timer must be (re)started, or -1 when there is
// nothing to time: the path does not exist, or it joined the list already
// playing.
int acceptForwardedFile(const std::string& path, ForwardingClock::time_point now);
