/*
 * Translates between Windows virtual-key codes and X keys, and holds key combinations grabbed on
 * the root window over an X connection of its own. A fixed table and one built at first use serve
 * both directions: `virtualKeyInfo` goes from code to row, `virtualKeyForPress` from a key press
 * back to a code. `grab` turns a row into key codes and grabs each under every lock-key mask,
 * while `ErrorTrap` catches refusals. A GLib source watches the connection and calls
 * `State::pump`, which passes presses to `onPress` and moves the grabs after a layout change.
 * Grabs need a successful `open` first; `close` undoes it all.
 */
#include "platform/hotkeys.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <glib.h>

#include <cstdio>

namespace {

constexpr unsigned long XF86AudioPlay = XF86XK_AudioPlay, XF86AudioPause = XF86XK_AudioPause;

// Windows virtual-key codes and what they are on X.  Letters, digits and
// the keypad follow the Windows numbering by ranges; see virtualKeyInfo.
const VirtualKeyInfo kNamedKeys[] = {
    {0x08, XK_BackSpace, 0, 0, "Backspace"},
    {0x09, XK_Tab, 0, 0, "Tab"},
    {0x0D, XK_Return, XK_KP_Enter, 0, "Enter"},
    {0x13, XK_Pause, 0, 0, "Pause"},
    {0x1B, XK_Escape, 0, 0, "Escape"},
    {0x20, XK_space, 0, 0, "Space"},
    {0x21, XK_Prior, 0, 0, "PageUp"},
    {0x22, XK_Next, 0, 0, "PageDown"},
    {0x23, XK_End, 0, 0, "End"},
    {0x24, XK_Home, 0, 0, "Home"},
    {0x25, XK_Left, 0, 0, "Left"},
    {0x26, XK_Up, 0, 0, "Up"},
    {0x27, XK_Right, 0, 0, "Right"},
    {0x28, XK_Down, 0, 0, "Down"},
    {0x2C, XK_Print, 0, 0, "Print"},
    {0x2D, XK_Insert, 0, 0, "Insert"},
    {0x2E, XK_Delete, 0, 0, "Delete"},
    {0x6A, XK_KP_Multiply, 0, 0, "Num *"},
    {0x6B, XK_KP_Add, 0, 0, "Num +"},
    {0x6D, XK_KP_Subtract, 0, 0, "Num -"},
    {0x6E, XK_KP_Decimal, XK_KP_Delete, 0, "Num Del"},
    {0x6F, XK_KP_Divide, 0, 0, "Num /"},
    {0xAD, XF86XK_AudioMute, 0, 0, "Mute"},
    {0xAE, XF86XK_AudioLowerVolume, 0, 0, "Volume Down"},
    {0xAF, XF86XK_AudioRaiseVolume, 0, 0, "Volume Up"},
    {kVkMediaNextTrack, XF86XK_AudioNext, 0, 0, "Next Track"},
    {kVkMediaPrevTrack, XF86XK_AudioPrev, 0, 0, "Previous Track"},
    {kVkMediaStop, XF86XK_AudioStop, 0, 0, "Stop"},
    {kVkMediaPlayPause, XF86AudioPlay, XF86AudioPause, 0, "Play/Pause"},
    // Punctuation by position: the US symbol names the key.
    {0xBA, 0, 0, 0x27, ";"},
    {0xBB, 0, 0, 0x0D, "="},
    {0xBC, 0, 0, 0x33, ","},
    {0xBD, 0, 0, 0x0C, "-"},
    {0xBE, 0, 0, 0x34, "."},
    {0xBF, 0, 0, 0x35, "/"},
    {0xC0, 0, 0, 0x29, "`"},
    {0xDB, 0, 0, 0x1A, "["},
    {0xDC, 0, 0, 0x2B, "\\"},
    {0xDD, 0, 0, 0x1B, "]"},
    {0xDE, 0, 0, 0x28, "'"},
};

// Rows made for the ranges, built once.
struct RangeKeys {
    VirtualKeyInfo letters[26];
    VirtualKeyInfo digits[10];
    VirtualKeyInfo keypad[10];
    VirtualKeyInfo functions[24];
    // One slot for each row above: 26 + 10 + 10 + 24 = 70. The longest texts, such as "Num 9",
    // take 6 bytes with their NUL. Rows point into this array, so the object must stay where it
    // was built: the rows of a copy would still point into the first one.
    char names[70][8];
    RangeKeys() {
        int n = 0;
        // Writes the text into the next free slot and returns that slot, which the row keeps as
        // its name.
        auto named = [&](const char* fmt, int v) {
            std::snprintf(names[n], sizeof names[n], fmt, v);
            return names[n++];
        };
        for (int i = 0; i < 26; ++i) {
            std::snprintf(names[n], sizeof names[n], "%c", 'A' + i);
            // The lower-case symbol is kept, as a letter key gives that one with no modifier. For
            // i = 2 the row is 0x43, XK_c, "C".
            letters[i] = {unsigned('A' + i), XK_a + unsigned(i), 0, 0, names[n++]};
        }
        // The digit row by position: "1" is scan code 2 ... "9" 10, "0" 11.
        for (int i = 0; i < 10; ++i) digits[i] = {unsigned('0' + i), 0, 0, i == 0 ? 0x0B : i + 1, named("%d", i)};
        for (int i = 0; i < 10; ++i)
            keypad[i] = {0x60u + unsigned(i), XK_KP_0 + unsigned(i), 0, 0, named("Num %d", i)};
        // F1 is 0x70 and F24 is 0x87. The name counts from 1, so i = 4 makes 0x74 "F5".
        for (int i = 0; i < 24; ++i) functions[i] = {0x70u + unsigned(i), XK_F1 + unsigned(i), 0, 0, named("F%d", i + 1)};
    }
};
// Built on the first call and kept until the process exits, so row pointers given out by
// virtualKeyInfo stay valid.
const RangeKeys& rangeKeys() {
    static const RangeKeys keys;
    return keys;
}

}  // namespace

// The ranges are settled by subtraction (0x74 - 0x70 = 4 picks the F5 row); other codes are
// searched for in the fixed table. The result points into static storage and is not the caller's
// to free.
const VirtualKeyInfo* virtualKeyInfo(unsigned vk) {
    const RangeKeys& r = rangeKeys();
    if (vk >= 'A' && vk <= 'Z') return &r.letters[vk - 'A'];
    if (vk >= '0' && vk <= '9') return &r.digits[vk - '0'];
    if (vk >= 0x60 && vk <= 0x69) return &r.keypad[vk - 0x60];
    if (vk >= 0x70 && vk <= 0x87) return &r.functions[vk - 0x70];
    for (const VirtualKeyInfo& k : kNamedKeys)
        if (k.virtualKey == vk) return &k;
    return nullptr;
}

// The order of the tests decides the answer: letters by symbol, then digits and punctuation by
// position, then the rest by symbol. On AZERTY the key at the US ";" position writes "m", so it
// must come out as M before its scan code is looked at.
unsigned virtualKeyForPress(unsigned long keysym, unsigned xKeycode) {
    // A key that writes a letter on this layout is that letter.
    if (keysym >= XK_a && keysym <= XK_z) return unsigned('A' + (keysym - XK_a));
    // Capitals come from a symbol looked up with Shift or Caps Lock applied; they name the same
    // key.
    if (keysym >= XK_A && keysym <= XK_Z) return unsigned('A' + (keysym - XK_A));
    const int scan = int(xKeycode) - 8;
    const RangeKeys& r = rangeKeys();
    // Rows matched by symbol hold scan code 0, so a scan of 0 would wrongly match the first of
    // them, Backspace.
    if (scan > 0) {
        // Key code 10 gives scan 2, which is the row of "1", even where that key writes "&"
        // without Shift.
        for (const VirtualKeyInfo& k : r.digits)
            if (k.scanCode == scan) return k.virtualKey;
        for (const VirtualKeyInfo& k : kNamedKeys)
            if (k.scanCode == scan) return k.virtualKey;
    }
    if (keysym == 0) return 0;
    for (const VirtualKeyInfo& k : r.keypad)
        if (k.keysym == keysym) return k.virtualKey;
    for (const VirtualKeyInfo& k : r.functions)
        if (k.keysym == keysym) return k.virtualKey;
    // Ctrl+Alt+F1 .. F12 give the console-switch symbols on X layouts.
    if (keysym >= XF86XK_Switch_VT_1 && keysym <= XF86XK_Switch_VT_12) return 0x70u + unsigned(keysym - XF86XK_Switch_VT_1);
    // Rows taken by position were tried above and have no symbol, so they are skipped. The second
    // symbol lets the keypad's Enter come out as 0x0D, like the main one.
    for (const VirtualKeyInfo& k : kNamedKeys)
        if (k.scanCode == 0 && (k.keysym == keysym || (k.altKeysym && k.altKeysym == keysym))) return k.virtualKey;
    return 0;
}

// Modifiers 3 with code 0x74 give "Ctrl+Alt+F5"; a code without a row, such as 0x5B, gives "0x5B"
// after the modifiers.
std::string hotkeyText(unsigned modifiers, unsigned vk) {
    std::string text;
    if (modifiers & HotkeyModControl) text += "Ctrl+";
    if (modifiers & HotkeyModAlt) text += "Alt+";
    if (modifiers & HotkeyModShift) text += "Shift+";
    if (modifiers & HotkeyModWin) text += "Win+";
    if (const VirtualKeyInfo* k = virtualKeyInfo(vk)) return text + k->name;
    char code[16];
    std::snprintf(code, sizeof code, "0x%02X", vk);
    return text + code;
}

// ---- The grabs -----------------------------------------------------------------

namespace {

// Xlib reports a refused grab (BadAccess: another client holds it) through
// one process-wide handler, after the fact.  While a grab is checked the
// handler takes our connection's errors and passes every other
// connection's (the toolkit's) to the handler it replaced.
Display* trapDisplay = nullptr;
bool trapped = false;
XErrorHandler previousHandler = nullptr;

// Only notes that something failed, not which request. Errors on other connections go on to the
// earlier handler, so trapping here does not hide them.
int trapErrors(Display* d, XErrorEvent* e) {
    if (d == trapDisplay) {
        trapped = true;
        return 0;
    }
    return previousHandler ? previousHandler(d, e) : 0;
}

// Catches the X errors of one connection for as long as the object lives. Its state is global, so
// two traps must not overlap: the inner one would save trapErrors as the previous handler, and
// trapErrors would then call itself.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) {
        XSync(d, False);  // earlier requests' errors are not ours to count
        trapDisplay = d;
        trapped = false;
        previousHandler = XSetErrorHandler(trapErrors);
        display_ = d;
    }
    // True when a request since the trap was set failed.
    bool failed() {
        // Grab requests are only queued when made. The round trip makes the server process them,
        // and any error has reached the handler when it returns.
        XSync(display_, False);
        return trapped;
    }
    ~ErrorTrap() {
        // Requests sent after failed(), such as the ungrabs in take(), can still raise errors;
        // they must arrive before the old handler is back.
        XSync(display_, False);
        XSetErrorHandler(previousHandler);
        trapDisplay = nullptr;
        previousHandler = nullptr;
    }

private:
    Display* display_;
};

// Alt is taken to be Mod1 and Win to be Mod4, the usual X arrangement. Flags 3 (Alt and Control)
// become Mod1Mask | ControlMask, 8 | 4 = 12.
unsigned xModifiers(unsigned modifiers) {
    unsigned m = 0;
    if (modifiers & HotkeyModAlt) m |= Mod1Mask;
    if (modifiers & HotkeyModControl) m |= ControlMask;
    if (modifiers & HotkeyModShift) m |= ShiftMask;
    if (modifiers & HotkeyModWin) m |= Mod4Mask;
    return m;
}
// The state bits compared on a press. Lock keys and mouse buttons also show up in the state and
// must not spoil the match.
constexpr unsigned kMatchedMods = Mod1Mask | ControlMask | ShiftMask | Mod4Mask;

struct HeldKey {
    KeyCode keycode;
    unsigned mods;  // X modifiers, lock keys left out
};

// One successful grab() call. `held` lists the key codes actually obtained, and an entry kept in
// State::grabs has at least one. Several entries may share an id.
struct Grab {
    int id;
    unsigned modifiers, virtualKey;
    std::vector<HeldKey> held;
};

// GLib allocates this and hands it back as a GSource*, so `source` must stay the first member for
// the casts to hold. The state is an untyped pointer because State is private to GlobalHotkeys and
// the source callbacks cannot name it.
struct XSourceData {
    GSource source;
    GPollFD poll;
    void* state;
    void (*pump)(void* state);
    Display* display;
};

}  // namespace

struct GlobalHotkeys::State {
    Display* display = nullptr;
    GSource* source = nullptr;
    std::function<void(int)> onPress;
    std::vector<Grab> grabs;
    std::vector<unsigned> lockMasks;  // every combination of the lock keys, 0 first
    // Not reset by close(), so it counts over the life of the object.
    int mappingChanges = 0;

    // Num Lock and Scroll Lock have no fixed modifier bit, so the server's map is searched: 8
    // rows, one per modifier, of max_keypermod key codes each. Num Lock found in row 4 gives 1 <<
    // 4 = 16, which is Mod2Mask.
    void findLockMasks() {
        unsigned num = 0, scroll = 0;
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            const KeyCode numKey = XKeysymToKeycode(display, XK_Num_Lock);
            const KeyCode scrollKey = XKeysymToKeycode(display, XK_Scroll_Lock);
            for (int m = 0; m < 8; ++m)
                for (int k = 0; k < map->max_keypermod; ++k) {
                    const KeyCode code = map->modifiermap[m * map->max_keypermod + k];
                    // Unused slots are 0, and so is numKey or scrollKey when the keyboard lacks
                    // that key. Without this test an empty slot would count as the lock key.
                    if (code == 0) continue;
                    if (code == numKey) num = 1u << m;
                    if (code == scrollKey) scroll = 1u << m;
                }
            XFreeModifiermap(map);
        }
        lockMasks.clear();
        for (unsigned lock : {0u, unsigned(LockMask)})
            for (unsigned n : {0u, num})
                for (unsigned s : {0u, scroll}) {
                    // With Num Lock at 16 and no Scroll Lock, the loops give 0, 16, 2 and 18, each
                    // twice; the repeats are dropped.
                    const unsigned mask = lock | n | s;
                    bool seen = false;
                    for (unsigned have : lockMasks) seen |= have == mask;
                    if (!seen) lockMasks.push_back(mask);
                }
    }

    // A key taken by position needs no symbol lookup: "1" has scan code 2, hence key code 10. For
    // the others the current layout decides, so the result is good only until the mapping changes.
    // Empty means there is nothing to grab.
    std::vector<KeyCode> keycodesOf(unsigned vk) const {
        std::vector<KeyCode> codes;
        const VirtualKeyInfo* k = virtualKeyInfo(vk);
        if (!k) return codes;
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        if (k->scanCode) {
            const int code = k->scanCode + 8;
            if (code >= minCode && code <= maxCode) codes.push_back(KeyCode(code));
            return codes;
        }
        for (unsigned long sym : {k->keysym, k->altKeysym}) {
            if (!sym) continue;
            const KeyCode code = XKeysymToKeycode(display, KeySym(sym));
            bool seen = false;
            for (KeyCode c : codes) seen |= c == code;
            // Key code 0 means the symbol is on no key, but XGrabKey reads 0 as AnyKey, so it must
            // not get through. Two symbols on the same key give one entry.
            if (code && !seen) codes.push_back(code);
        }
        return codes;
    }

    // Walks the current lockMasks, so it must run before findLockMasks() replaces the masks the
    // keys were grabbed with.
    void ungrab(const Grab& g) {
        const Window root = DefaultRootWindow(display);
        for (const HeldKey& h : g.held)
            for (unsigned lock : lockMasks) XUngrabKey(display, h.keycode, h.mods | lock, root);
    }

    // Grabs each key of `g` (one, or two that stand for the same key) under
    // every lock state; a key refused in any state is released again.  True
    // when one of them is held.
    bool take(Grab& g) {
        const Window root = DefaultRootWindow(display);
        const unsigned mods = xModifiers(g.modifiers);
        for (KeyCode code : keycodesOf(g.virtualKey)) {
            // One trap per key, so a refusal of one does not cost the other.
            ErrorTrap trap(display);
            for (unsigned lock : lockMasks) XGrabKey(display, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
            if (trap.failed()) {
                // Ungrabbing combinations another client holds leaves its grabs alone.
                ungrab(Grab{g.id, g.modifiers, g.virtualKey, {{code, mods}}});
                continue;
            }
            g.held.push_back({code, mods});
        }
        return !g.held.empty();
    }

    void handle(XEvent& e) {
        if (e.type == MappingNotify) {
            // The layout changed: letters may sit on other keys now.
            XRefreshKeyboardMapping(&e.xmapping);
            // Mouse buttons were remapped; no key has moved.
            if (e.xmapping.request == MappingPointer) return;
            ++mappingChanges;
            std::vector<Grab> old = std::move(grabs);
            grabs.clear();
            // Every old key goes before any new one is taken. From QWERTY to AZERTY key code 24
            // turns from Q to A; releasing the old Q after grabbing the new A would drop the new
            // grab.
            for (Grab& g : old) ungrab(g);
            findLockMasks();
            for (Grab& g : old) {
                Grab fresh{g.id, g.modifiers, g.virtualKey, {}};
                if (take(fresh)) grabs.push_back(std::move(fresh));
            }
            return;
        }
        if (e.type != KeyPress) return;
        // Control pressed with Num Lock on arrives as 4 | 16 = 20; masking leaves 4, the value
        // stored in HeldKey.
        const unsigned mods = e.xkey.state & kMatchedMods;
        for (const Grab& g : grabs)
            for (const HeldKey& h : g.held)
                if (h.keycode == e.xkey.keycode && h.mods == mods) {
                    // Leaves straight after the call, because the callback may grab or release and
                    // so change the lists being walked.
                    if (onPress) onPress(g.id);
                    return;
                }
    }

    void pump() {
        // XPending reads only what has arrived; nothing here waits.
        while (display && XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            handle(e);
        }
    }
};

namespace {

// Events may already sit in Xlib's queue, read from the socket by an XSync in grab() or release().
// Polling the socket would not show them, so a queued event makes the source ready at once. The
// timeout of -1 sets no limit on the wait.
gboolean sourcePrepare(GSource* s, gint* timeout) {
    *timeout = -1;
    return XQLength(reinterpret_cast<XSourceData*>(s)->display) > 0;
}
gboolean sourceCheck(GSource* s) {
    auto* d = reinterpret_cast<XSourceData*>(s);
    return XQLength(d->display) > 0 || (d->poll.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR));
}
gboolean sourceDispatch(GSource* s, GSourceFunc, gpointer);
GSourceFuncs kSourceFuncs = {sourcePrepare, sourceCheck, sourceDispatch, nullptr, nullptr, nullptr};

}  // namespace

namespace {
// Leaves Xlib alone once the socket has failed, as its default reaction to a lost connection is to
// end the process. Removal here detaches the source; State keeps its reference until close().
gboolean sourceDispatch(GSource* s, GSourceFunc, gpointer) {
    auto* d = reinterpret_cast<XSourceData*>(s);
    // A closed server connection: the session is ending, the keys go quiet.
    if (d->poll.revents & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
    d->pump(d->state);
    return G_SOURCE_CONTINUE;
}
}  // namespace

GlobalHotkeys::GlobalHotkeys() : state_(std::make_unique<State>()) {}
GlobalHotkeys::~GlobalHotkeys() { close(); }

bool GlobalHotkeys::open(std::function<void(int)> onPress, const char* display) {
    close();
    const char* name = display ? display : g_getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* d = XOpenDisplay(name);
    if (!d) return false;
    State& s = *state_;
    s.display = d;
    s.onPress = std::move(onPress);
    // take() loops over these masks, so they must be known before the first grab.
    s.findLockMasks();
    auto* source = reinterpret_cast<XSourceData*>(g_source_new(&kSourceFuncs, sizeof(XSourceData)));
    source->state = &s;
    source->pump = [](void* state) { static_cast<State*>(state)->pump(); };
    source->display = d;
    source->poll.fd = ConnectionNumber(d);
    source->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    // The poll record lives inside the source and so lasts as long as GLib watches it.
    g_source_add_poll(&source->source, &source->poll);
    // Ahead of redrawing and idle work: a hotkey is a key press.
    g_source_set_priority(&source->source, G_PRIORITY_DEFAULT);
    g_source_attach(&source->source, g_main_context_get_thread_default());
    // Keeps the reference g_source_new gave; close() drops it.
    s.source = &source->source;
    return true;
}

bool GlobalHotkeys::isOpen() const { return state_->display != nullptr; }

int GlobalHotkeys::mappingChanges() const { return state_->mappingChanges; }

bool GlobalHotkeys::grab(int id, unsigned modifiers, unsigned virtualKey) {
    State& s = *state_;
    // Flags beyond 15 are refused instead of being dropped, which would grab a different
    // combination.
    if (!s.display || (modifiers & ~kHotkeyModifierMask)) return false;
    Grab g{id, modifiers, virtualKey, {}};
    if (!s.take(g)) return false;
    s.grabs.push_back(std::move(g));
    return true;
}

void GlobalHotkeys::release(int id) {
    State& s = *state_;
    if (!s.display) return;
    for (const Grab& g : s.grabs)
        if (g.id == id) s.ungrab(g);
    std::erase_if(s.grabs, [id](const Grab& g) { return g.id == id; });
    // Done when this returns: another program may take the key next.
    XSync(s.display, False);
}

void GlobalHotkeys::releaseAll() {
    State& s = *state_;
    if (!s.display) return;
    for (const Grab& g : s.grabs) s.ungrab(g);
    s.grabs.clear();
    XSync(s.display, False);
}

// Order matters: the grabs are released while the connection is up, and the source goes before the
// display it polls. Does nothing when already closed, so open() and the destructor can call it
// freely.
void GlobalHotkeys::close() {
    State& s = *state_;
    if (!s.display) return;
    releaseAll();
    if (s.source) {
        g_source_destroy(s.source);
        g_source_unref(s.source);
        s.source = nullptr;
    }
    XCloseDisplay(s.display);
    s.display = nullptr;
    s.onPress = nullptr;
}
