// Where the desktop's session bus is, for the D-Bus clients of the player
// (the screen reader check, the media controls).
#pragma once

#include <string>

// The session bus named by DBUS_SESSION_BUS_ADDRESS, else the per-user
// socket $XDG_RUNTIME_DIR/bus when it exists; "" when there is none.  GIO
// on its own would fall back to X11 autolaunch, which can start a stray bus
// daemon.  "disabled:", which the player sets when it found no bus, is none.
std::string sessionBusAddress();
