#include "platform/hotkeys.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would rename gtest's types.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// ---- The table -------------------------------------------------------------------

TEST(HotkeyKeys, TextNamesModifiersInOrderThenTheKey) {
    struct {
        unsigned mods, vk;
        const char* text;
    } cases[] = {
        {HotkeyModControl | HotkeyModAlt, 'P', "Ctrl+Alt+P"},
        {HotkeyModWin | HotkeyModShift | HotkeyModAlt | HotkeyModControl, 0x70, "Ctrl+Alt+Shift+Win+F1"},
        {HotkeyModShift, '0', "Shift+0"},
        {HotkeyModControl, 0x25, "Ctrl+Left"},
        {HotkeyModControl, 0x61, "Ctrl+Num 1"},
        {HotkeyModAlt, 0xDB, "Alt+["},
        {HotkeyModAlt, 0x87, "Alt+F24"},
        {0, kVkMediaPlayPause, "Play/Pause"},
        {HotkeyModControl, 0x07, "Ctrl+0x07"},  // no such key: its code
        {HotkeyModControl, 0xFF, "Ctrl+0xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(hotkeyText(c.mods, c.vk), c.text);
}

TEST(HotkeyKeys, LettersGoBySymbolDigitsAndPunctuationByPosition) {
    const VirtualKeyInfo* a = virtualKeyInfo('A');
    ASSERT_TRUE(a);
    EXPECT_EQ(a->keysym, XK_a);
    EXPECT_EQ(a->scanCode, 0);
    EXPECT_EQ(virtualKeyInfo('1')->scanCode, 0x02);
    EXPECT_EQ(virtualKeyInfo('0')->scanCode, 0x0B);
    EXPECT_EQ(virtualKeyInfo(0xDB)->scanCode, 0x1A);  // "["
    EXPECT_EQ(virtualKeyInfo(kVkMediaPlayPause)->altKeysym, 0x1008FF31ul);  // XF86AudioPause
    EXPECT_EQ(virtualKeyInfo(0), nullptr);
    EXPECT_EQ(virtualKeyInfo(0x10), nullptr);  // Shift alone is no key to grab
}

TEST(HotkeyKeys, APressTurnsBackIntoItsVirtualKey) {
    struct {
        unsigned long keysym;
        unsigned keycode;
        unsigned vk;
    } cases[] = {
        {XK_q, 38, 'Q'},          // AZERTY: "q" on the US "a" key is Q
        {XK_A, 38, 'A'},          // shifted
        {XK_m, 47, 'M'},          // AZERTY's "m" sits where US has ";"
        {XK_ampersand, 10, '1'},  // AZERTY's digit row: "&" on the "1" key
        {XK_exclam, 10, '1'},
        {XK_dead_circumflex, 34, 0xDB},  // by position: the US "[" key
        {XK_F5, 71, 0x74},
        {0x1008FE05, 71, 0x74},  // Ctrl+Alt+F5 gives XF86Switch_VT_5
        {XK_KP_7, 79, 0x67},
        {XK_Left, 113, 0x25},
        {XK_KP_Enter, 104, 0x0D},
        {0x1008FF31, 209, kVkMediaPlayPause},
        {XK_Control_L, 37, 0},  // a modifier alone
    };
    for (const auto& c : cases) EXPECT_EQ(virtualKeyForPress(c.keysym, c.keycode), c.vk) << std::hex << c.keysym;
    // Every key of the table comes back as itself from its own symbol or position.
    for (unsigned vk = 1; vk < 256; ++vk) {
        const VirtualKeyInfo* k = virtualKeyInfo(vk);
        if (!k) continue;
        const unsigned keycode = k->scanCode ? unsigned(k->scanCode + 8) : 0;
        EXPECT_EQ(virtualKeyForPress(k->scanCode ? 0 : k->keysym, keycode), vk) << std::hex << vk;
    }
}

// ---- Grabs on a real X server ------------------------------------------------------

namespace {

// A private Xvfb for the test; skipped where there is none.
class XServer : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) GTEST_SKIP() << "no Xvfb";
        display_ = ":" + number;
        other_ = XOpenDisplay(display_.c_str());
        ASSERT_TRUE(other_);
        XSetErrorHandler([](Display*, XErrorEvent*) {
            otherRefused = true;
            return 0;
        });
    }
    void TearDown() override {
        if (other_) XCloseDisplay(other_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Sends keys as a user would press them (XTest, through xdotool).
    void press(const std::string& keys) {
        const std::string cmd = "DISPLAY=" + display_ + " xdotool key " + keys;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // Runs the main context until `done` or a generous deadline.
    template <class F>
    bool runUntil(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        return true;
    }

    // Grabs Ctrl+Alt+`keysym` (with `lock` too) as another program would;
    // false when the server refused it.
    bool otherGrabs(KeySym sym, unsigned lock = 0) {
        otherRefused = false;
        XGrabKey(other_, XKeysymToKeycode(other_, sym), ControlMask | Mod1Mask | lock, DefaultRootWindow(other_),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(other_, False);
        return !otherRefused;
    }
    static inline bool otherRefused = false;

    // Whether the other client receives a key press within the deadline.
    bool otherReceivesPress() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(other_)) {
                XEvent e;
                XNextEvent(other_, &e);
                if (e.type == KeyPress) return true;
            }
            g_usleep(1000);
        }
        return false;
    }

    pid_t pid_ = -1;
    std::string display_;
    Display* other_ = nullptr;
};

}  // namespace

TEST_F(XServer, GrabbedCombinationsRunWhateverTheLockKeys) {
    GlobalHotkeys keys;
    std::vector<int> pressed;
    ASSERT_TRUE(keys.open([&](int id) { pressed.push_back(id); }, display_.c_str()));
    ASSERT_TRUE(keys.grab(1, HotkeyModControl | HotkeyModAlt, 'J'));
    ASSERT_TRUE(keys.grab(2, HotkeyModControl | HotkeyModShift, '1'));
    ASSERT_TRUE(keys.grab(3, HotkeyModAlt, 0x75));  // F6

    press("ctrl+alt+j");
    press("Caps_Lock ctrl+alt+j Caps_Lock");  // with Caps Lock on
    press("Num_Lock ctrl+shift+1 Num_Lock");  // with Num Lock on
    press("alt+F6");
    ASSERT_TRUE(runUntil([&] { return pressed.size() == 4; })) << pressed.size();
    EXPECT_EQ(pressed, (std::vector<int>{1, 1, 2, 3}));
}

// Letters follow the layout, the digit row its positions, also when the
// layout changes while the player runs.
TEST_F(XServer, AFrenchLayoutKeepsLettersByNameAndDigitsByPosition) {
    GlobalHotkeys keys;
    std::vector<int> pressed;
    ASSERT_TRUE(keys.open([&](int id) { pressed.push_back(id); }, display_.c_str()));
    ASSERT_TRUE(keys.grab(1, HotkeyModControl | HotkeyModAlt, 'A'));
    ASSERT_TRUE(keys.grab(2, HotkeyModControl | HotkeyModAlt, '1'));
    const std::string layout = "setxkbmap -display " + display_ + " fr";
    if (std::system(layout.c_str()) != 0) GTEST_SKIP() << "no setxkbmap";
    // The layout change reaches the grabs as a mapping notice; a press made
    // before they moved would go to the old keys, so wait for it first.
    ASSERT_TRUE(runUntil([&] { return keys.mappingChanges() > 0; }));
    press("ctrl+alt+a");          // AZERTY's "a": the US "q" key
    press("ctrl+alt+ampersand");  // the "1" key's own symbol on AZERTY
    press("ctrl+alt+q");          // now on the US "a" key: not ours
    press("ctrl+alt+a");
    ASSERT_TRUE(runUntil([&] { return pressed.size() == 3; })) << pressed.size();
    EXPECT_EQ(pressed, (std::vector<int>{1, 2, 1}));
}

TEST_F(XServer, ACombinationHeldByAnotherProgramFailsQuietlyAndTheRestWork) {
    ASSERT_TRUE(otherGrabs(XK_k));
    GlobalHotkeys keys;
    std::vector<int> pressed;
    ASSERT_TRUE(keys.open([&](int id) { pressed.push_back(id); }, display_.c_str()));
    EXPECT_FALSE(keys.grab(1, HotkeyModControl | HotkeyModAlt, 'K'));
    EXPECT_TRUE(keys.grab(2, HotkeyModControl | HotkeyModAlt, 'L'));
    // Keys with no X equivalent, and flags beyond the four modifiers.
    EXPECT_FALSE(keys.grab(3, HotkeyModControl, 0x07));
    EXPECT_FALSE(keys.grab(4, 0x4000 | HotkeyModControl, 'M'));

    // The play/pause media key is two X keys: where the other program holds
    // one, the player takes the other.
    XGrabKey(other_, XKeysymToKeycode(other_, 0x1008FF31), 0, DefaultRootWindow(other_), False, GrabModeAsync,
             GrabModeAsync);  // XF86AudioPause, without lock keys
    XSync(other_, False);
    EXPECT_TRUE(keys.grab(5, 0, kVkMediaPlayPause));

    // The other program keeps its keys; ours work.
    press("ctrl+alt+k");
    EXPECT_TRUE(otherReceivesPress());
    press("ctrl+alt+l");
    press("XF86AudioPlay");
    ASSERT_TRUE(runUntil([&] { return pressed.size() == 2; }));
    EXPECT_EQ(pressed, (std::vector<int>{2, 5}));
}

TEST_F(XServer, ReleasedCombinationsAreFreeForOthers) {
    GlobalHotkeys keys;
    ASSERT_TRUE(keys.open([](int) {}, display_.c_str()));
    ASSERT_TRUE(keys.grab(1, HotkeyModControl | HotkeyModAlt, 'U'));
    ASSERT_TRUE(keys.grab(2, HotkeyModControl | HotkeyModAlt, 'V'));
    EXPECT_FALSE(otherGrabs(XK_v, LockMask));  // held, Caps Lock state included
    keys.release(1);
    ASSERT_TRUE(otherGrabs(XK_u));
    press("ctrl+alt+u");
    EXPECT_TRUE(otherReceivesPress());

    // Closing releases the rest, with every lock state.
    keys.close();
    EXPECT_TRUE(otherGrabs(XK_v));
    EXPECT_TRUE(otherGrabs(XK_v, LockMask));
    EXPECT_TRUE(otherGrabs(XK_v, Mod2Mask));  // Num Lock
}

TEST(HotkeysWithoutX, EveryGrabFailsQuietly) {
    GlobalHotkeys keys;
    EXPECT_FALSE(keys.open([](int) {}, ":9999"));
    EXPECT_FALSE(keys.isOpen());
    EXPECT_FALSE(keys.grab(1, HotkeyModControl, 'A'));
    keys.releaseAll();
}
