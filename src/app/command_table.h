// Every command of the main window in one table: where it sits in the
// menus, its label, its default key, its name as a global-hotkey action and
// what it does in one line.  The menu bar, the window's key dispatch, the
// readme's key list and the key help all read it.
//
// Plain data, no toolkit types: the UI maps the keys to toolkit events, and
// the tests read the table without a display.  Texts are English catalogue
// keys; translate them where they are shown.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum class MenuId : int { None, File, Playback, Listening, Video, Effects, Help };

enum class MenuItemKind : int {
    Normal,
    Check,        // shows whether the command's state is on
    RecentFiles,  // the submenu of recent files (filled when the menu opens)
};

// Where the readme's key list puts a command.
enum class KeySection : int { Files, Playing, Moving, Volume, Effects, Recording, Information };

struct CommandRow {
    int command;  // shell/commands.h
    MenuId menu;  // None: reached by its key (or a hotkey) only
    bool separatorBefore;
    MenuItemKind kind;
    // The menu text with its access key ("&Open..."); for a command outside
    // the menus, the name a command list shows.
    const char* label;
    // The default key as the menus and the readme write it ("Ctrl+Shift+O",
    // "Space", "["); "" when none.  See parseKeyChord.
    const char* key;
    // The global-hotkey action's display name; nullptr when the command is
    // not offered as one.
    const char* hotkeyName;
    const char* description;  // one line: what the command does
    KeySection section;
};

// Every row; menu rows in the order of their menu.
std::span<const CommandRow> commandTable();
// The row of `command`, or nullptr.
const CommandRow* findCommandRow(int command);

struct MenuTitle {
    MenuId menu;
    const char* title;  // with its access key
};
// The menu bar's menus in order.
std::span<const MenuTitle> menuTitles();

// A key as the dispatch matches it.  Letters match the letter the key
// produces on the user's layout; the digit row and the punctuation keys
// match by their position (the US layout's symbol names the position), so
// the same physical key does the same on AZERTY, QWERTZ and QWERTY; the
// named keys (arrows, Space, F-keys ...) are the same everywhere.
enum KeyModifier : unsigned { ModNone = 0, ModCtrl = 1, ModShift = 2, ModAlt = 4 };
enum class KeyKind : int { None, Letter, Position, Named };
enum class NamedKey : int {
    Space, Left, Right, Up, Down, Home, End, PageUp, PageDown, Backspace, Delete, Insert,
    Enter, Escape, Tab, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};
struct KeyChord {
    unsigned modifiers = ModNone;
    KeyKind kind = KeyKind::None;
    // Letter: 'A'..'Z'; Position: the PC scan code of the key (the digit
    // row 0x02..0x0B, "-" 0x0C ...); Named: a NamedKey.
    int code = 0;
    bool operator==(const KeyChord&) const = default;
};
// "Ctrl+Shift+O" → {Ctrl|Shift, Letter 'O'}; kind None for a text that
// names no key this table can use.
KeyChord parseKeyChord(std::string_view text);
// The position key whose PC scan code is `scanCode`, as its US symbol
// ('1', '[' ...); 0 when it is not one of the keys matched by position.
char positionKeySymbol(int scanCode);
