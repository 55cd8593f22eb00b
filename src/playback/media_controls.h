// The player as the desktop's media controls see it: what the MPRIS
// service (platform/mpris.h) reports, and what its methods do here.
//
// The methods run the same commands as the keys, by number, through the
// runner the window installs, and are posted so that a command which shows
// a box or a menu never runs inside a bus call.  GUI thread only.
#pragma once

#include "platform/mpris.h"

#include <functional>

namespace playback {

// The state the bus is told: status, the open track's tags (the title
// falling back to the entry's source title and then its name), length,
// volume and what the controls can do now.
mpris::PlayerState mediaControlsState();

struct MediaControlsWindow {
    // Runs a main-window command exactly as its key does.
    void (*runCommand)(int command, long param) = nullptr;
    // Shows the main window and brings it to the front (Raise).
    std::function<void()> raise;
    // Closes the player as File > Exit does, also while a dialog is open.
    std::function<void()> quit;
};
// Puts the player on the session bus.  Without a session bus it logs one
// line and the player runs on without desktop media controls.
void startMediaControls(MediaControlsWindow window);
void stopMediaControls();
// Tells the bus what changed (call after anything that may change the
// title, state, volume or position).
void refreshMediaControls();

}  // namespace playback
