"""The window's keys by their place on the keyboard: on a French (AZERTY)
and a German (QWERTZ) layout the keys where a US keyboard has 1, 2, 3, 0,
Shift+1, Ctrl+1, Ctrl+2, period and [ do what they do there; letters are
the letters the layout writes."""
import os
import sys

from atspi_helpers import (KEYCODE_CTRL, KEYCODE_SHIFT, Player, RUN, find_all, make_tone, press_keycode,
                           set_layout, text_of, wait_until)

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 300, title="Layout Tone", artist="Layout Artist")
player = Player([tone], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Layout Artist - Layout Tone")

# X keycodes of the US positions.
K1, K2, K3, K0, PERIOD, BRACKETLEFT = 10, 11, 12, 19, 60, 34
LETTER_Q_US = 24  # writes "a" on AZERTY: the device menu's key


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
