// The global hotkey windows: the assignment dialog (an action and a field
// that takes the next key combination pressed in it) and the list of the
// user's hotkeys, whose changes act at once.
#pragma once

#include "persistence/hotkey_settings.h"

class wxWindow;

// Lets the user choose `entry`'s action and combination; true on OK (the
// entry is then changed).  `editing`: an existing entry ("Edit Global
// Hotkey"), else a new one ("Add Global Hotkey").
bool askHotkey(wxWindow* parent, HotkeyEntry& entry, bool editing);

// The "Global Hotkeys" window: enable, list, add, edit, remove; every change
// is registered and saved at once.
void showGlobalHotkeysDialog(wxWindow* parent);
