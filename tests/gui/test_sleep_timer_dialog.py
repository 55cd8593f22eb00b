"""The Sleep Timer dialog (Shift+T) as a screen reader meets it: every
control named, the number field read with its label when the keyboard
reaches it, a walk that sets "after 2 chapters", Cancel that changes
nothing, and the chapter modes missing, with the reason given, for an item
without chapters."""
import os
import subprocess
import sys

import pyatspi
from gi.repository import GLib

from atspi_helpers import (Player, RUN, find_all, has_focus, key, labelled_by, make_tone, move_focus_to, text_of,
                           wait_until, walk)

plain = make_tone(os.path.join(RUN, "plain.mp3"), 440, 120, title="Plain Tone")
# Three chapters: 0:00, 1:00 and 2:00 of a three-minute talk.
talk = os.path.join(RUN, "talk.ogg")
subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                "sine=frequency=330:duration=180", "-c:a", "libvorbis",
                "-metadata", "title=Chaptered Talk",
                "-metadata", "CHAPTER01=00:00:00.000", "-metadata", "CHAPTER01NAME=Opening",
                "-metadata", "CHAPTER02=00:01:00.000", "-metadata", "CHAPTER02NAME=Middle",
                "-metadata", "CHAPTER03=00:02:00.000", "-metadata", "CHAPTER03NAME=Closing", talk], check=True)

player = Player([plain, talk], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Plain Tone")

MODES = ["Off", "After a number of minutes", "At the end of this item", "At the end of this chapter",
         "After a number of chapters"]


def opened():
    """The dialog once it is the active window.  It opens on the mode
    choice, whose focus GTK keeps in an inner button that the tree does not
    show, so no focused object says it is there."""
    key("shift+t")
    return wait_until(lambda: next((d for d in find_all(player.app(), role="dialog", name="Sleep Timer")
                                    if d.getState().contains(pyatspi.STATE_ACTIVE)), None),
                      what="the Sleep Timer dialog to be active")


def focused_object(root):
    return next((o for o in walk(root) if o.getState().contains(pyatspi.STATE_FOCUSED)), None)


def closed():
    wait_until(lambda: not find_all(player.app(), role="dialog", name="Sleep Timer"), what="the dialog to close")


def parts(dialog):
    combo = wait_until(lambda: next(iter(find_all(dialog, role="combo box")), None), what="the mode choice")
    field = wait_until(lambda: next(iter(find_all(dialog, role="spin button")), None), what="the number field")
    return combo, field


def items(combo):
    return [o.name for o in find_all(combo, role="menu item")]


def label_of(field):
    return [n.replace("_", "") for n in labelled_by(field)]


def sensitive(obj):
    return obj.getState().contains(pyatspi.STATE_SENSITIVE)


def selection(obj):
    text = obj.queryText()
    return [tuple(text.getSelection(i)[:2]) for i in range(text.getNSelections())]


def tab_into(field):
    """Tab onto the field, with what the field told a screen reader on the
    way: the events that came from it until it had the focus."""
    got = []
    kinds = ("object:text-caret-moved", "object:text-selection-changed", "object:state-changed:focused")

    def listener(e):
        if e.source == field:
            got.append((e.type, e.detail1))
            if e.type == "object:state-changed:focused" and e.detail1:
                pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(listener, *kinds)
    GLib.idle_add(lambda: key("Tab") and False)
    timed_out = []
    GLib.timeout_add_seconds(20, lambda: timed_out.append(1) or pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, *kinds)
    assert not timed_out, "the field never took the focus (it said %r)" % got
    return got


# An item without chapters: the chapter modes are not offered, and the
# dialog says why when it opens.
dialog = opened()
combo, field = parts(dialog)
assert items(combo) == MODES[:3], items(combo)
assert dialog.description == "This item has no chapters: the timer cannot count them.", dialog.description
key("Escape")
closed()

key("b")
player.wait_said("Chaptered Talk")
dialog = opened()
combo, field = parts(dialog)
assert items(combo) == MODES, items(combo)
assert dialog.description == "", dialog.description

# Every control is named: the choice and the field by their labels, the
# buttons by their text.
assert combo.name == "Off" and label_of(combo) == ["Mode:"], (combo.name, labelled_by(combo))
assert label_of(field) == ["Number:"] and not sensitive(field), (labelled_by(field), field.getState().getStates())
for button in ("OK", "Cancel"):
    assert find_all(dialog, role="push button", name=button), button
assert focused_object(dialog) is None, "the mode choice has the focus first"

# The field follows the mode: its label, its value, whether it can be used.
key("Down")
wait_until(lambda: combo.name == MODES[1], what="the minutes mode (now %r)" % combo.name)
wait_until(lambda: sensitive(field) and label_of(field) == ["Number of minutes:"],
           what="the minutes field (%r)" % labelled_by(field))
assert field.name == "Number of minutes" and text_of(field) == "30", (field.name, text_of(field))
key("Down")
wait_until(lambda: combo.name == MODES[2] and not sensitive(field), what="the end-of-item mode")
key("Down", "Down")
wait_until(lambda: combo.name == MODES[4], what="the chapters mode (now %r)" % combo.name)
wait_until(lambda: sensitive(field) and label_of(field) == ["Number of chapters:"],
           what="the chapters field (%r)" % labelled_by(field))
assert field.name == "Number of chapters" and text_of(field) == "1", (field.name, text_of(field))

# Tab reaches the field with its text already selected: nothing changes in
# it as the focus comes, so the screen reader reads its label first (a
# selection made on the way would be read alone, "1 selected").
assert selection(field) == [(0, 1)], selection(field)
heard = tab_into(field)
assert heard and all(h == ("object:state-changed:focused", 1) for h in heard), heard
key("2", "Return")
closed()
player.wait_said("Sleep timer: after 2 chapters")
assert "left" in player.said_after(["shift+s"], "Sleep timer:")

# Cancel changes nothing: the dialog opens on the timer as it is, and
# Escape after another choice leaves it so.
dialog = opened()
combo, field = parts(dialog)
assert combo.name == MODES[4] and text_of(field) == "2", (combo.name, text_of(field))
key("Up")
wait_until(lambda: combo.name == MODES[3], what="another mode")
before = len(player.utterances())
key("Escape")
closed()
assert player.said_after(["shift+s"], "Sleep timer:").endswith("left")
assert not [u for u in player.utterances()[before:] if u.startswith("Sleep timer: ") and "left" not in u], \
    player.utterances()[before:]

# Off from the dialog.
dialog = opened()
combo, field = parts(dialog)
key("Up", "Up", "Up", "Up")
wait_until(lambda: combo.name == "Off", what="Off")
# Tab passes over the disabled field to the buttons (Cancel comes first on
# GTK), then OK.
key("Tab")
wait_until(lambda: has_focus(next(iter(find_all(dialog, role="push button", name="Cancel")), None)), what="Cancel")
move_focus_to(lambda: dialog, lambda: next(iter(find_all(dialog, role="push button", name="OK")), None))
key("Return")
closed()
player.wait_said("Sleep timer off")

assert player.quit() == 0
print("sleep timer dialog: ok")
sys.exit(0)
