// Files handed over by a second start of the player.
//
// A shell that opens many files at once starts one process per file.  The
// first becomes the player; files that reach it within 300 ms of its start
// join the list it is already playing.  Later files gather into a batch
// that replaces the list once no new file has come for 300 ms.
#pragma once

#include <chrono>
#include <string>

// Takes one forwarded path (GUI thread).  Returns the delay in ms with
// which the batch timer must be (re)started, or -1 when there is nothing to
// time: the path does not exist, or it joined the list already playing.
int acceptForwardedFile(const std::string& path, std::chrono::milliseconds sinceStart);
