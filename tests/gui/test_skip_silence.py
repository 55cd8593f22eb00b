"""Skip silence from the keyboard, read as a screen reader reads it: Q
cycles the level and says it, Shift+Q says the time saved, and both are
items of the Listening menu, opened with Alt+L, that show their keys."""
import os

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, make_tone, walk, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 60, title="Quiet Tone")
player = Player([tone], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Quiet Tone")


def said_after(keys, fragment):
    before = len(player.utterances())
    key(*keys)
    return wait_until(lambda: next((u for u in player.utterances()[before:] if fragment in u), None),
                      what="%r after %r (said: %r)" % (fragment, keys, player.utterances()[before:]))


for level in ("mild", "medium", "strong", "off", "mild"):
    assert said_after(["q"], "Skip silence:") == "Skip silence: " + level
assert said_after(["shift+q"], "Skip silence saved") == \
    "Skip silence saved 0 seconds on this item, 0 seconds in all"

# The Listening menu lists both, each with its key.
bar = next(iter(find_all(player.app(), role="menu bar")))
key("alt+l")
playback = wait_until(lambda: next((m for m in find_all(bar, role="menu")
                                    if m.name == "Listening" and m.getState().contains(pyatspi.STATE_SELECTED)), None),
                      what="the Listening menu to open")


def item(name):
    return next((o for o in walk(playback) if o.getRoleName() == "menu item" and o.name == name), None)


for name, shortcut in (("Skip Silence Level", "q"), ("Time Saved by Skip Silence", "shift+q")):
    found = wait_until(lambda: item(name), what="%r in the Listening menu" % name)
    action = found.queryAction()
    keys = "".join(action.getKeyBinding(i) for i in range(action.nActions)).lower()
    assert "q" in keys and (("<shift>" in keys) == shortcut.startswith("shift+")), (name, keys)
key("Escape")
player.quit()
