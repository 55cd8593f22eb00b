#include "app/global_hotkeys.h"

#include "app/hotkey_actions.h"
#include "app/main_frame.h"
#include "persistence/app_log.h"
#include "persistence/hotkey_settings.h"
#include "platform/hotkeys.h"

#include <wx/app.h>

namespace {

GlobalHotkeys& grabs() {
    static GlobalHotkeys keys;
    return keys;
}

int commandOfHotkey(int id) {
    if (int media = mediaKeyCommand(id)) return media;
    for (const HotkeyEntry& e : hotkeySettings().entries)
        if (e.id == id) return hotkeyActionCommand(e.action);
    return 0;
}

void onHotkey(int id) {
    const int command = commandOfHotkey(id);
    if (!command) return;
    // Posted, not called: the command runs from the main loop as a key
    // pressed in the window would, never inside another handler.
    wxTheApp->CallAfter([command] {
        if (MainFrame* f = mainFrame()) f->runCommand(command);
    });
}

}  // namespace

void registerHotkeys() {
    GlobalHotkeys& keys = grabs();
    if (!keys.isOpen() && !keys.open(onHotkey)) {
        static bool told = false;
        if (!told) writeLog("HOTKEY", "No X display: global hotkeys are unavailable");
        told = true;
        return;
    }
    // The desktop's media-key service may hold these already; it then
    // calls the player over MPRIS, and a press is only ever delivered to
    // one of the two.
    for (const MediaKey& m : mediaKeys()) keys.grab(m.id, 0, m.virtualKey);
    if (!hotkeySettings().enabled) return;
    for (const HotkeyEntry& e : hotkeySettings().entries) keys.grab(e.id, e.modifiers, e.virtualKey);
}

void unregisterHotkeys() { grabs().releaseAll(); }

void reregisterHotkeys() {
    unregisterHotkeys();
    registerHotkeys();
}
