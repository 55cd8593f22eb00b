// The announcement history window, and the key that repeats the last
// announcement (pressed twice quickly, it opens the window).
#pragma once

#include <chrono>

class wxWindow;

void showAnnouncementHistoryDialog(wxWindow* parent);

// One press of the repeat key at `now`: says the last announcement again;
// the second press within the double-press window opens the history.
void repeatKeyPressed(wxWindow* parent, std::chrono::steady_clock::time_point now);
