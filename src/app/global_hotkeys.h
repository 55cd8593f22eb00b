// The global hotkeys of the running player: the media keys and the user's
// list (persistence/hotkey_settings.h) grabbed on the X display, each press
// posted to the main window as its command, exactly as a key pressed in
// the window.  GUI thread.
#pragma once

// Grabs the media keys, and the user's hotkeys when they are enabled.  A
// combination another program holds simply does nothing (no message).
void registerHotkeys();
// Releases every grab (the media keys too).
void unregisterHotkeys();
// Releases and grabs again after the list or "Enabled" changed.
void reregisterHotkeys();
