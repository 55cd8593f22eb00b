// The user's global hotkeys: the list the [Hotkeys] section of the
// settings file keeps, and the process-wide copy the window registers.
//
// File form: "Enabled" ("1"/"0", default 1), "Count", and "Hotkey0" ..
// "Hotkey<Count-1>", each "modifiers,virtual key,action" in the Windows
// numbering (platform/hotkeys.h).  Keys beyond Count left by a longer list
// are never read, so saving a shorter list leaves them.
//
// GUI thread.
#pragma once

#include "persistence/ini_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Hotkeys name their action by its index in the action table: the 39 of
// the first players, then the listening aids in the order they came.
inline constexpr int kHotkeyActionCount = 42;
// Ids kept for the media keys; user hotkeys count from 1.
inline constexpr int kMediaHotkeyFirstId = 0x7F00;

struct HotkeyEntry {
    int id = 0;
    unsigned modifiers = 0;  // HotkeyMod* flags
    unsigned virtualKey = 0;
    int action = 0;  // 0 .. kHotkeyActionCount - 1
    bool operator==(const HotkeyEntry&) const = default;
};

struct HotkeyLine {
    unsigned modifiers;
    unsigned virtualKey;
    int action;
};
// One "Hotkey%d" value.  Nothing for a line that lacks a field, has an
// action outside the table, or a combination that cannot be a global
// hotkey: no modifier, an unknown modifier flag, a key with no X
// equivalent.  Text after the third field is ignored; only the first 63
// characters are read.
std::optional<HotkeyLine> parseHotkeyLine(std::string_view text);
// "modifiers,key,action".
std::string hotkeyLineText(const HotkeyEntry& entry);

struct HotkeySettings {
    bool enabled = true;
    std::vector<HotkeyEntry> entries;
};
// The list in `ini`: the valid lines in file order, each given the next id
// from `nextId` (which is advanced); a combination already taken by an
// earlier line is dropped.
HotkeySettings readHotkeys(const IniFile& ini, int& nextId);
// Replaces Enabled, Count and Hotkey0.. in `ini`, keeping its other keys.
void writeHotkeys(IniFile& ini, const HotkeySettings& hotkeys);

// ---- The process-wide list ---------------------------------------------------------

// Read from the settings file at start (loadHotkeys), changed by the
// dialogs, written back by saveHotkeys.
HotkeySettings& hotkeySettings();
void loadHotkeys();
// False when the settings file could not be written.
bool saveHotkeys();
// Appends an entry with the next id and returns it.
HotkeyEntry& addHotkey(unsigned modifiers, unsigned virtualKey, int action);
