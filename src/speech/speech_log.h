// A plain-text record of everything the player speaks.
//
// Each utterance becomes one line "[HH:MM:SS.mmm] text" (local time, UTF-8),
// written whether or not a screen reader is there to hear it, so a test or a
// user who wants a transcript can follow the player without one.
#pragma once

#include <string>

// Starts appending to `path` (created when missing); an empty path stops the
// log.  False when the file cannot be opened, in which case no log is kept.
// Safe from any thread.
bool setSpeechLogPath(const std::string& path);

// The file in use, or "" when no log is kept.
std::string speechLogPath();

// Appends one utterance and flushes it, so readers see it at once.  Line
// breaks inside the text become spaces to keep one utterance per line.  Does
// nothing while no log is kept.  Safe from any thread.
void logUtterance(const std::string& utf8);
