// The actions a global hotkey can run.  The settings file names an action
// by its index here, so the order never changes; the names are the command
// table's, so a hotkey's action is called the same everywhere.
//
// Plain data, no toolkit: the tests read it without a display.
#pragma once

#include "persistence/hotkey_settings.h"

#include <span>

// The command of action `index`; 0 outside 0 .. kHotkeyActionCount - 1.
int hotkeyActionCommand(int index);
// The action's display name (an English catalogue key); nullptr outside the
// table.
const char* hotkeyActionName(int index);
// The command a media key's hotkey id (kMediaHotkeyFirstId ..) runs, 0 for
// another id.
int mediaKeyCommand(int id);

struct MediaKey {
    int id;
    unsigned virtualKey;
};
// The media keys, grabbed whether or not user hotkeys are on.
std::span<const MediaKey> mediaKeys();
