"""The Playlist Manager as a screen reader meets it: a named dialog with a
labelled list whose items read as their lines, and the keys that move,
remove, paste, save and play entries, checked against the live playlist."""
import os
import subprocess
import sys

import pyatspi

from atspi_helpers import (Player, RUN, find_all, key, labelled_by, list_in, list_rows, make_tone, selected_rows,
                           set_clipboard, wait_until)

files = [make_tone(os.path.join(RUN, n), f, 30) for n, f in (("a.ogg", 440), ("b.ogg", 550), ("c.ogg", 660))]
player = Player(files, ini="[Speech]\nTrackChange=1\n[Playback]\nRememberState=1\n")
player.focus()
player.wait_said("a.ogg")


def dialog():
    return next(iter(find_all(player.app(), role="dialog", name="Playlist Manager")), None)


def open_manager():
    key("ctrl+p")
    dlg = wait_until(dialog, what="the Playlist Manager dialog")
    # Keys go nowhere until the window manager has given the dialog the focus.
    wait_until(lambda: list_in(dlg).getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus")
    return dlg


def expect(dlg, lines, sel):
    wait_until(lambda: list_rows(dlg) == lines and selected_rows(dlg) == sel,
               what="rows %r with %r selected (have %r, %r)" % (lines, sel, list_rows(dlg), selected_rows(dlg)))


def escape_and_reopen(lines, sel):
    """Escape closes the dialog from wherever the focus is; opening it again
    shows the lines with the current entry selected."""
    key("Escape")
    wait_until(lambda: dialog() is None, what="the dialog to close")
    dlg = open_manager()
    expect(dlg, lines, sel)
    return dlg


# Opening: a dialog with a labelled list, the playing entry selected.
dlg = open_manager()
lst = wait_until(lambda: list_in(dlg), what="the list")
assert "Playlist:" in [n.replace("_", "") for n in labelled_by(lst)], (lst.name, labelled_by(lst))
expect(dlg, ["1. a.ogg", "2. b.ogg", "3. c.ogg"], ["1. a.ogg"])
assert find_all(dlg, role="push button", name="Save..."), [b.name for b in find_all(dlg, role="push button")]

# Tab reaches the Save button, and Escape closes from there too.
key("Tab")
wait_until(lambda: any(b.getState().contains(pyatspi.STATE_FOCUSED)
                       for b in find_all(dialog(), role="push button", name="Save...")),
           what="the Save button to take the focus")
dlg = escape_and_reopen(["1. a.ogg", "2. b.ogg", "3. c.ogg"], ["1. a.ogg"])

# Alt+Down moves the playing entry; the moved item stays selected.
key("alt+Down")
expect(dlg, ["1. b.ogg", "2. a.ogg", "3. c.ogg"], ["2. a.ogg"])

# Escape closes; opening again selects the current entry where it went.
dlg = escape_and_reopen(["1. b.ogg", "2. a.ogg", "3. c.ogg"], ["2. a.ogg"])

# Delete the entry above the playing one.
key("Up")
expect(dlg, ["1. b.ogg", "2. a.ogg", "3. c.ogg"], ["1. b.ogg"])
key("Delete")
player.wait_said("1 removed")
expect(dlg, ["1. a.ogg", "2. c.ogg"], ["1. a.ogg"])

# Ctrl+V inserts a copied file after the focused item.
clip = set_clipboard(files[1] + "\n")
key("ctrl+v")
player.wait_said("1 file pasted")
expect(dlg, ["1. a.ogg", "2. b.ogg", "3. c.ogg"], ["2. b.ogg"])
clip.kill()
clip.wait()

# Save: the file dialog takes a name without extension and ".m3u" is added.
key("Tab")
key("Return")
# It is a dialog to the screen reader, named by its title, and starts in
# the current entry's folder.
chooser = wait_until(lambda: next((d for d in find_all(player.app(), name="Save Playlist")
                                   if d.getRoleName() == "dialog"), None), what="the Save Playlist dialog")
folder = os.path.basename(os.path.dirname(files[0]))
wait_until(lambda: any(o.name == folder and o.getState().contains(pyatspi.STATE_CHECKED)
                       for o in find_all(chooser, role="toggle button")),
           what="Save Playlist to start in %s" % folder)
key("ctrl+a")
subprocess.run(["xdotool", "type", "--delay", "20", os.path.join(RUN, "saved")], check=True)
key("Return")
player.wait_said("Playlist saved")
with open(os.path.join(RUN, "saved.m3u"), "rb") as f:
    assert f.read() == ("\ufeff#EXTM3U\r\n" + "".join(p + "\r\n" for p in files)).encode(), "saved list"
wait_until(lambda: list_in(dialog()) is not None and not find_all(player.app(), name="Save Playlist"),
           what="the file dialog to close")
key("shift+Tab")
wait_until(lambda: list_in(dlg).getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus")

# Enter plays the focused item and closes.
key("Down")
expect(dlg, ["1. a.ogg", "2. b.ogg", "3. c.ogg"], ["3. c.ogg"])
key("Return")
player.wait_said("c.ogg")
wait_until(lambda: dialog() is None, what="the dialog to close after Enter")

# The playlist the player keeps is the edited one, playing the last entry.
assert player.quit() == 0
ini = player.ini_text()
for i, f in enumerate((files[0], files[1], files[2])):
    assert "Track%d=%s\n" % (i, f) in ini, ini
assert "TrackCount=3" in ini and "CurrentTrack=2" in ini, ini
print("playlist manager: ok")
sys.exit(0)
