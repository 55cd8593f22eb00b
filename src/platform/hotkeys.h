// System-wide key combinations: passive grabs of the X server's keys on
// the root window, so a combination works whichever program has the focus.
//
// The settings file keeps hotkeys in the Windows numbering (modifier flags
// MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8 and virtual-key codes)
// so that one file serves both systems; `virtualKeyInfo` is the one table
// that turns those codes into X keys and back.
//
// Letters are grabbed by the letter they write on the user's layout, the
// digit row and the punctuation keys by their position (the same physical
// key on AZERTY, QWERTZ and QWERTY, as the window's own keys), the named
// keys by their key symbol.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The Windows modifier flags the settings file stores.
enum HotkeyModifier : unsigned {
    HotkeyModAlt = 1,
    HotkeyModControl = 2,
    HotkeyModShift = 4,
    HotkeyModWin = 8,
};
inline constexpr unsigned kHotkeyModifierMask = 15;

// Virtual-key codes of the media keys.
inline constexpr unsigned kVkMediaNextTrack = 0xB0;
inline constexpr unsigned kVkMediaPrevTrack = 0xB1;
inline constexpr unsigned kVkMediaStop = 0xB2;
inline constexpr unsigned kVkMediaPlayPause = 0xB3;

struct VirtualKeyInfo {
    unsigned virtualKey;
    // The X key symbols that stand for the key (a second one, or 0: the
    // play/pause media key is either XF86AudioPlay or XF86AudioPause on
    // real keyboards).  Unused for keys taken by position.
    unsigned long keysym;
    unsigned long altKeysym;
    // For the keys taken by position: the PC scan code of the key (the X
    // key code less 8); 0 otherwise.
    int scanCode;
    const char* name;  // as hotkeyText shows it ("A", "F5", "Left", "Num 1")
};
// The row of `virtualKey`, or nullptr when the key has no X equivalent (such
// a hotkey cannot be registered).
const VirtualKeyInfo* virtualKeyInfo(unsigned virtualKey);
// The virtual-key code of a pressed key, from the key symbol it gave with no
// modifier (on the user's layout) and its X key code; 0 when none stands
// for it (a modifier key alone, a key the table lacks).
unsigned virtualKeyForPress(unsigned long keysym, unsigned xKeycode);

// "Ctrl+Alt+Shift+Win+" (those present, in that order) and the key's name,
// or "0x%02X" of the code when the table has no name for it.
std::string hotkeyText(unsigned modifiers, unsigned virtualKey);

// The grabs of one X connection of its own.
//
// GUI thread: every call, and `onPress`, happen on the thread whose GLib
// main context was the thread's default when `open` was called (the GUI
// thread's loop runs it).  Reading the connection never blocks: the source
// reads only what the server has already sent.
class GlobalHotkeys {
public:
    GlobalHotkeys();
    ~GlobalHotkeys();
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    // Connects to `display` (nullptr: $DISPLAY).  False when there is no X
    // display (a Wayland session without X11): every grab then fails, and
    // says nothing, as a combination taken by another program does.
    // `onPress` gets the id of each grabbed combination pressed.
    bool open(std::function<void(int id)> onPress, const char* display = nullptr);
    bool isOpen() const;
    // Grabs the combination with every state of Caps Lock, Num Lock and
    // Scroll Lock.  False (and nothing left grabbed) when another client
    // holds it, the key has no X equivalent or the connection is closed.
    // A key with two X symbols (play/pause) is grabbed where each is free.
    // An id already grabbed keeps its earlier combinations as well.
    bool grab(int id, unsigned modifiers, unsigned virtualKey);
    // Releases every combination grabbed under `id`.
    void release(int id);
    void releaseAll();
    // Releases everything and disconnects.
    void close();
    // How many keyboard mapping changes (a new layout) moved the grabs.
    int mappingChanges() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
