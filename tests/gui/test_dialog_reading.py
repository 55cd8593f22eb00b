"""Reading inside dialogs: in Bookmarks the Show choice keeps the focus
when it changes, Tab follows the visual order, the row that takes the
focus after Delete is spoken, and the key hints of Bookmarks and the
Playlist Manager are the dialogs' accessible descriptions."""
import os

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, make_tone, walk, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 60, title="Tone")
player = Player([tone], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Tone")


LISTS = ("table", "list", "tree table")


def focused(root):
    return next((o for o in walk(root) if o.getState().contains(pyatspi.STATE_FOCUSED)), None)


def said_after(keys, fragment):
    before = len(player.utterances())
    key(*keys)
    return wait_until(lambda: next((u for u in player.utterances()[before:] if fragment in u), None),
                      what="%r after %r (said: %r)" % (fragment, keys, player.utterances()[before:]))


# Three bookmarks at 0:00, 0:05 and 0:10.
key("c")
wait_until(lambda: "Paused" in player.status_bar(), what="status Paused")
for seek in ["Home", "Right", "Right"]:
    key(seek)
    said_after(["m"], "Bookmark added")

key("ctrl+m")
marks = player.dialog("Bookmarks")
assert marks.description == "Enter = jump, Delete = remove, Escape = close", marks.description
wait_until(lambda: focused(marks) is not None and focused(marks).getRoleName() in LISTS,
           what="the list to have the focus")


def focus_role():
    f = focused(marks)
    return f.getRoleName() if f else None


# Tab runs down the window and round: list, Close, Show, list.  GTK's
# choice takes the focus in an inner button the tree does not show, so
# "Show" is where neither the list nor Close has it.
key("Tab")
wait_until(lambda: focus_role() == "push button", what="Close to have the focus")
key("Tab")
wait_until(lambda: focus_role() is None, what="the focus to reach the Show choice")
key("Tab")
wait_until(lambda: focus_role() in LISTS, what="the focus to come round to the list")

# On the choice, Down changes the value and the focus stays there.
key("shift+Tab")
wait_until(lambda: focus_role() is None, what="the Show choice to have the focus")
combo = next(iter(find_all(marks, role="combo box")))
assert combo.name == "Current file", combo.name
key("Down")
wait_until(lambda: combo.name == "All bookmarks", what="the choice to change (now %r)" % combo.name)
key("Up")
wait_until(lambda: combo.name == "Current file", what="Up to change the choice back (now %r)" % combo.name)
assert focus_role() is None, focus_role()

key("Tab")
wait_until(lambda: focus_role() in LISTS, what="the list focus")

# Delete the first row: the row that takes its place is spoken.
said_after(["Delete"], "Bookmark removed")
player.wait_said("tone.mp3 @ 0:05")
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Bookmarks"), what="Bookmarks to close")

key("ctrl+p")
manager = player.dialog("Playlist Manager")
assert "Delete: Remove" in manager.description, manager.description
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Playlist Manager"), what="the manager to close")

assert player.quit() == 0
print("dialog reading: ok")
