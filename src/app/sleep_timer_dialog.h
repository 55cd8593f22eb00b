// The Sleep Timer dialog: how the sleep timer ends playback (off, after a
// number of minutes, at the end of the item or of the chapter, after a
// number of chapters) and the number the mode needs.
#pragma once

#include "playback/sleep_timer.h"

#include <optional>

class wxWindow;

struct SleepTimerRequest {
    playback::SleepMode mode = playback::SleepMode::Off;
    int count = 0;  // minutes or chapters, for the modes that take a number
};

// Shows the timer as it stands at `now` (the timer's clock) with the modes
// the item that plays allows; what OK chose, or nothing when cancelled.
std::optional<SleepTimerRequest> askSleepTimer(wxWindow* parent, double now);
