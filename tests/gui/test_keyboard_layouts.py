"""The window's keys by their place on the keyboard: on a French (AZERTY)
and a German (QWERTZ) layout the keys where a US keyboard has 1, 2, 3, 0,
Shift+1, Ctrl+1, Ctrl+2, period and [ do what they do there; letters are
the letters the layout writes, the listening aids' letters (W, S, Shift+S,
K, L, Ctrl+Shift+V, Shift+T) among them."""
import os
import sys

import pyatspi

from atspi_helpers import (KEYCODE_CTRL, KEYCODE_SHIFT, Player, RUN, find_all, make_tone, press_keycode,
                           set_layout, text_of, wait_until)

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 300, title="Layout Tone", artist="Layout Artist")
player = Player([tone], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Layout Artist - Layout Tone")

# X keycodes of the US positions.
K1, K2, K3, K0, PERIOD, BRACKETLEFT = 10, 11, 12, 19, 60, 34
LETTER_Q_US = 24  # writes "a" on AZERTY: the device menu's key
# Where each layout writes the listening aids' letters.  AZERTY has W where
# US has Z and Z where US has W, QWERTZ has Z where US has Y; the others
# sit where US has them.
SAME = {"s": 39, "k": 45, "l": 46, "v": 55, "t": 28}
LETTERS = {"us": dict(SAME, w=25, z=52), "de": dict(SAME, w=25, z=29), "fr": dict(SAME, w=52, z=25)}


def said_after(code, fragment, *modifiers):
    before = len(player.utterances())
    press_keycode(code, *modifiers)
    return wait_until(lambda: any(fragment in u for u in player.utterances()[before:]),
                      what="%r after keycode %d (said: %r)" % (fragment, code, player.utterances()[before:]))


def tag_dialog_shows(text):
    """The read-only window of Shift+digit, titled by what it shows."""
    dialog = player.dialog("Title")
    wait_until(lambda: any(text in text_of(t) for t in find_all(dialog, role="text")),
               what="the Title window to show %r (shows %r)" % (text, [(o.getRoleName(), o.name, text_of(o)) for o in find_all(dialog)]))
    press_keycode(9)  # Escape
    wait_until(lambda: not find_all(player.app(), role="dialog", name="Title"), what="the window to close")
    player.focus()


for layout in ("fr", "de", "us"):
    set_layout(layout)
    said_after(K1, "Layout Tone")
    said_after(K2, "Layout Artist")
    said_after(K3, "No album")
    said_after(K0, "tone.mp3")
    press_keycode(K1, KEYCODE_SHIFT)
    tag_dialog_shows("Layout Tone")
    # Ctrl+1 and Ctrl+2 take volume and pitch in and out of the [ ] list.
    said_after(K1, "Volume disabled", KEYCODE_CTRL)
    said_after(K1, "Volume enabled", KEYCODE_CTRL)
    said_after(K2, "Pitch enabled", KEYCODE_CTRL)
    said_after(K2, "Pitch disabled", KEYCODE_CTRL)
    said_after(PERIOD, "seconds")
    said_after(BRACKETLEFT, "Volume")

    # The listening aids: in learn mode each key says what it is, then
    # the keys that leave playback as it is run for real.
    at = LETTERS[layout]
    said_after(at["k"], "Learn mode on")
    for code, modifiers, said in ((at["w"], (), "W: Where Am I"),
                                  (at["z"], (), "Z: Previous"),
                                  (at["s"], (), "S: Sleep Timer"),
                                  (at["s"], (KEYCODE_SHIFT,), "Shift+S: Check Sleep Timer"),
                                  (at["l"], (), "L: Repeat Last Announcement"),
                                  (at["v"], (KEYCODE_CTRL, KEYCODE_SHIFT), "Ctrl+Shift+V: Cycle Verbosity"),
                                  (at["t"], (KEYCODE_SHIFT,), "Shift+T: Customize Sleep Timer")):
        said_after(code, said, *modifiers)
    said_after(9, "Learn mode off")  # Escape
    said_after(at["l"], "Learn mode off")  # said again
    said_after(at["w"], " of 5:00")
    said_after(at["s"], "Sleep timer: 15 minutes")
    said_after(at["s"], "Sleep timer: 15 minutes left", KEYCODE_SHIFT)
    press_keycode(at["t"], KEYCODE_SHIFT)
    wait_until(lambda: find_all(player.app(), role="dialog", name="Sleep Timer"), what="the Sleep Timer dialog")
    wait_until(lambda: any(d.getState().contains(pyatspi.STATE_ACTIVE)
                           for d in find_all(player.app(), role="dialog", name="Sleep Timer")),
               what="the Sleep Timer dialog to be active")
    press_keycode(9)
    wait_until(lambda: not find_all(player.app(), role="dialog", name="Sleep Timer"), what="the dialog to close")
    player.focus()
    # Back to off for the next layout: 30 to 90 minutes, end of item, off.
    for said in ("30 minutes", "45 minutes", "60 minutes", "90 minutes", "end of item", "off"):
        said_after(at["s"], "Sleep timer" + (" " if said == "off" else ": ") + said)
    said_after(at["v"], "Verbosity: brief", KEYCODE_CTRL, KEYCODE_SHIFT)
    said_after(at["v"], "Verbosity: on demand", KEYCODE_CTRL, KEYCODE_SHIFT)
    said_after(at["v"], "Verbosity: full", KEYCODE_CTRL, KEYCODE_SHIFT)

# A letter is the letter the layout writes: on AZERTY the key where US has
# Q writes "a", which opens the device menu.
set_layout("fr")
press_keycode(LETTER_Q_US)
wait_until(lambda: [m for m in find_all(player.app(), role="menu") if m.name == "Audio device"],
           what="the device menu")
press_keycode(9)
set_layout("us")
assert player.quit() == 0
print("keyboard layouts: ok")
sys.exit(0)
