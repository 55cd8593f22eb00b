"""Loudness levelling from the keyboard, as a screen reader user meets it:
Shift+L says each mode in turn, the Listening menu item is named with its
key and works from its access key, and the mode is kept for the next
start."""
import os

import pyatspi

from atspi_helpers import Player, RUN, access_key, find_all, key, key_binding, make_tone, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 60, title="Level Tone")
player = Player([tone], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Level Tone")

assert player.said_after(["shift+l"], "levelling") == "Track levelling"
assert player.said_after(["shift+l"], "levelling") == "Album levelling"
status = player.status_bar()
assert "Vol: 100%" in status, status

# The menu item: named, with its key, reached by Alt+L then its letter.
bar = next(iter(find_all(player.app(), role="menu bar")))
items = [o for o in find_all(bar, role="menu item") if o.name == "Equalise Loudness"]
assert len(items) == 1, [o.name for o in find_all(bar, role="menu item")]
binding = key_binding(items[0])
assert access_key(items[0]) == "e" and binding.lower().endswith("<shift>l"), binding
key("alt+l")
wait_until(lambda: items[0].getState().contains(pyatspi.STATE_SHOWING), what="the Listening menu to open")
assert player.said_after(["e"], "levelling") == "Automatic levelling"

assert player.quit() == 0
assert "[Loudness]\nMode=3\n" in player.ini_text(), player.ini_text()
