"""The player controlled from other programs: global hotkeys pressed while
another program has the focus run their commands (one that another program
holds fails quietly, the others still work), the window hides into the
notification area and comes back (by its menu, a double click, the Toggle
Window hotkey and a second start), the tray menu's items are named for the
screen reader, the hotkey windows read well and take a combination, and the
grabs are gone when the player exits."""
import os
import select
import subprocess
import sys

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, labelled_by, make_tone, popup_menus, text_of, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


def start_client(*args):
    p = subprocess.Popen([sys.executable, os.path.join(HERE, "x_clients.py"), *args],
                         stdout=subprocess.PIPE, text=True)
    assert read_line(p) == "ready", args
    return p


def read_line(p, timeout=20):
    ready, _, _ = select.select([p.stdout], [], [], timeout)
    assert ready, "no answer from the X client"
    return p.stdout.readline().strip()


tray = start_client("tray")
other = start_client("other", "Other program", "k")

INI = ("[Speech]\nTrackChange=1\n"
       "[Hotkeys]\nEnabled=1\nCount=4\n"
       "Hotkey0=3,75,13\n"   # Ctrl+Alt+K, Speak Elapsed: the other program holds it
       "Hotkey1=3,72,36\n"   # Ctrl+Alt+H, Toggle Shuffle
       "Hotkey2=3,87,33\n"   # Ctrl+Alt+W, Toggle Window
       "Hotkey3=3,80,99\n")  # no action 99: dropped
tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 60, title="Tone")
player = Player([tone], ini=INI)
frame = player.focus()
player.wait_said("Tone")


def activate_other():
    subprocess.run(["xdotool", "search", "--sync", "--name", "^Other program$", "windowactivate", "--sync"],
                   check=True, stdout=subprocess.DEVNULL)
    wait_until(lambda: not frame.getState().contains(pyatspi.STATE_ACTIVE), what="the other program to be active")


def showing():
    return frame.getState().contains(pyatspi.STATE_SHOWING)


# ---- Hotkeys from another program -------------------------------------------------
activate_other()
key("ctrl+alt+h")
player.wait_said("Shuffle on")
key("ctrl+alt+k")  # the other program's: the player must not speak the time
key("ctrl+alt+h")
player.wait_said("Shuffle off")
assert player.utterances() == ["Tone", "Shuffle on", "Shuffle off"], player.utterances()
assert not frame.getState().contains(pyatspi.STATE_ACTIVE)

# ---- Hide, and the tray ---------------------------------------------------------------
player.focus()
key("ctrl+h")
wait_until(lambda: not showing(), what="the window to hide")
assert read_line(tray) == "docked"


def tray_items():
    for menu in popup_menus(player.app()):
        items = [o for o in find_all(menu) if o.getRoleName() == "menu item"]
        if items:
            return menu, items
    return None


subprocess.run(["xdotool", "mousemove", "8", "8", "click", "3"], check=True)
menu, items = wait_until(tray_items, what="the tray menu")
assert menu.name == "Voxtrellian", menu.name
assert [i.name for i in items] == ["Restore", "Play/Pause", "Stop", "Previous", "Next", "Exit"], \
    [i.name for i in items]
wait_until(lambda: items[0].getState().contains(pyatspi.STATE_SELECTED)
           or items[0].getState().contains(pyatspi.STATE_FOCUSED), what="Restore to be highlighted")
key("Return")
wait_until(showing, what="Restore to bring the window back")

# The Toggle Window hotkey, both ways.
player.focus()
key("ctrl+alt+w")
wait_until(lambda: not showing(), what="the hotkey to hide the window")
key("ctrl+alt+w")
wait_until(showing, what="the hotkey to bring the window back")

# A double click on the icon, and starting the player again.
player.focus()
key("ctrl+h")
wait_until(lambda: not showing(), what="the window to hide")
subprocess.run(["xdotool", "mousemove", "8", "8", "click", "--repeat", "2", "--delay", "80", "1"], check=True)
wait_until(showing, what="a double click on the icon to bring the window back")
player.focus()
key("ctrl+h")
wait_until(lambda: not showing(), what="the window to hide")
assert subprocess.run(player.command([]), timeout=20).returncode == 0
wait_until(showing, what="a second start to bring the window back")

# ---- The hotkey windows -------------------------------------------------------------------
player.focus()
key("alt+f")
key("k")
hotkeys = player.dialog("Global Hotkeys")
enable = find_all(hotkeys, role="check box", name="Enable global hotkeys")[0]
assert enable.getState().contains(pyatspi.STATE_CHECKED)
lists = [t for t in find_all(hotkeys) if t.getRoleName() in ("table", "list", "tree table")]
rows = lambda: [o.name for o in find_all(lists[0]) if o.getRoleName() in ("table cell", "list item")]
assert rows() == ["Ctrl+Alt+K - Speak Elapsed", "Ctrl+Alt+H - Toggle Shuffle", "Ctrl+Alt+W - Toggle Window"], rows()
assert "Hotkeys:" in [n.replace("_", "") for n in labelled_by(lists[0])], labelled_by(lists[0])
for name in ("Add...", "Edit...", "Remove", "Close"):
    assert find_all(hotkeys, role="push button", name=name), name

key("alt+a")
add = player.dialog("Add Global Hotkey")
action = find_all(add, role="combo box")[0]
assert action.name == "Play/Pause", action.name  # the first action, shown as the combo's value
assert "Action:" in [n.replace("_", "") for n in labelled_by(action)], labelled_by(action)
field = find_all(add, role="text", name="Hotkey")[0]
assert text_of(field) == "None", text_of(field)
assert field.getState().contains(pyatspi.STATE_FOCUSED), "the hotkey field has the focus at first"
assert "Hotkey:" in [n.replace("_", "") for n in labelled_by(field)], labelled_by(field)
key("F5")
wait_until(lambda: text_of(field) == "F5", what="F5 in the field (it shows %r)" % text_of(field))


def refused(message):
    """Enter gives the message box; closing it leaves the dialog open."""
    key("Return")
    box = wait_until(lambda: find_all(player.app(), role="alert"), what="the message %r" % message)[0]
    assert any(message in (o.name or "") for o in find_all(box)), [o.name for o in find_all(box)]
    key("Return")
    wait_until(lambda: not find_all(player.app(), role="alert"), what="the message to close")
    wait_until(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), what="the field to have the focus again")


refused("Global hotkeys require at least one modifier key (Ctrl, Alt, or Shift).")
key("BackSpace")
wait_until(lambda: text_of(field) == "None", what="Backspace to clear the field")
refused("Please enter a hotkey.")
key("ctrl+shift+F6")
wait_until(lambda: text_of(field) == "Ctrl+Shift+F6", what="the combination in the field (%r)" % text_of(field))
key("Return")
wait_until(lambda: "Ctrl+Shift+F6 - Play/Pause" in rows(), what="the new hotkey in the list")
assert "Hotkey3=6,117,0" in player.ini_text(), player.ini_text()
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Global Hotkeys"), what="the list to close")

# Enter edits the selected hotkey, Delete removes it (and the row that takes
# its place is said).
player.focus()
key("alt+f")
key("k")
player.dialog("Global Hotkeys")
hotkeys = player.dialog("Global Hotkeys")
lists = [t for t in find_all(hotkeys) if t.getRoleName() in ("table", "list", "tree table")]
key("Return")
edit = player.dialog("Edit Global Hotkey")
field = find_all(edit, role="text", name="Hotkey")[0]
assert text_of(field) == "Ctrl+Alt+K", text_of(field)
key("Escape")
player.dialog("Global Hotkeys")
key("Delete")
player.wait_said("Ctrl+Alt+H - Toggle Shuffle")
assert rows() == ["Ctrl+Alt+H - Toggle Shuffle", "Ctrl+Alt+W - Toggle Window", "Ctrl+Shift+F6 - Play/Pause"], rows()
assert "Count=3" in player.ini_text() and "Hotkey0=3,72,36" in player.ini_text(), player.ini_text()
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Global Hotkeys"), what="the list to close")

# A minimised window goes to the tray ("MinimizeToTray" is on by default).
player.focus()
subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Voxtrellian", "windowminimize"], check=True)
wait_until(lambda: not showing(), what="the minimised window to hide")
assert subprocess.run(player.command([]), timeout=20).returncode == 0
wait_until(showing, what="a second start to bring the window back")

# The new hotkey works at once, from another program.
activate_other()
key("ctrl+shift+F6")
wait_until(lambda: "Paused" in player.status_bar(), what="the new hotkey to pause (%r)" % player.status_bar())

# The media keys.
key("XF86AudioPlay")
wait_until(lambda: "Playing" in player.status_bar(), what="the play key to resume (%r)" % player.status_bar())


def toggle_enabled():
    player.focus()
    key("alt+f")
    key("k")
    dialog = player.dialog("Global Hotkeys")
    key("shift+Tab")  # from the list to the check box
    box = find_all(dialog, role="check box", name="Enable global hotkeys")[0]
    wait_until(lambda: box.getState().contains(pyatspi.STATE_FOCUSED), what="the check box to have the focus")
    was = box.getState().contains(pyatspi.STATE_CHECKED)
    key("space")
    wait_until(lambda: box.getState().contains(pyatspi.STATE_CHECKED) != was, what="the check box to change")
    key("Escape")
    wait_until(lambda: not find_all(player.app(), role="dialog", name="Global Hotkeys"), what="the list to close")


# Hotkeys off: the user's combinations are free for other programs at once,
# the media keys still work.
toggle_enabled()
assert "Enabled=0" in player.ini_text()
free = start_client("other", "Free", "h")  # an X error (the grab still held) would end it before "ready"
activate_other()
key("XF86AudioPlay")
wait_until(lambda: "Paused" in player.status_bar(), what="the play key to pause (%r)" % player.status_bar())
free.kill()
free.wait()
toggle_enabled()

# ---- Exit releases every grab ------------------------------------------------------------------
assert player.quit() == 0
after = start_client("other", "After", "h")
for p in (after, other, tray):
    p.kill()
    p.wait()
print("desktop keys: ok")
