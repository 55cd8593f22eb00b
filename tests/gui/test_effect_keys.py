"""The effect keys as a screen reader user meets them: "]" and Up step
through the effect parameters and speak each value, Ctrl+5 cycles the
reverb, and P opens the presets popup, whose items are readable, whose
Save item opens a named dialog, and whose saved preset loads again."""
import os
import subprocess

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, key_binding, labelled_by, make_tone, popup_menus, text_of, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 300, title="Tone")
player = Player([tone], ini="[Speech]\nTrackChange=1\n[Effects]\nTempo=1\n")
player.focus()
player.wait_said("Tone")


# The Effects menu lists the commands under their hotkey names, each with
# its key.
bar = next(iter(find_all(player.app(), role="menu bar")))
effects = next(m for m in find_all(bar, role="menu") if m.name.replace("_", "") == "Effects")
entries = {o.name: key_binding(o) for o in find_all(effects)
           if o.getRoleName() in ("menu item", "check menu item")}
assert entries["Next Effect"].endswith("bracketright"), entries
assert entries["Toggle 3D Audio"].endswith("<Primary>equal"), entries
for name in ("Previous Effect", "Next Effect", "Increase Effect", "Decrease Effect", "Reset Effect",
             "Effect to Minimum", "Effect to Maximum", "Toggle Volume", "Toggle Rate", "Toggle Reverb",
             "Toggle Center Cancel", "Toggle 3D Audio", "Toggle Convolution Reverb", "Effect Presets..."):
    assert name in entries, "%r missing from %r" % (name, sorted(entries))


def said_after(keys, expected):
    """Presses the keys and waits until exactly `expected` was said after
    them, in order.  Announcements queued within one turn of the event loop
    are spoken as one utterance joined by ", "."""
    before = len(player.utterances())
    for k in keys:
        key(k)
    want = ", ".join(expected)
    return wait_until(lambda: ", ".join(player.utterances()[before:]) == want,
                      what="%r after %r (said: %r)" % (expected, keys, player.utterances()[before:]))


def said_run(keys, values):
    """Presses the value keys quickly and waits until the last value was
    said: a quick run speaks its first value at once and then only the
    newest, so what comes between may be left out."""
    before = len(player.utterances())
    key(*keys)
    wait_until(lambda: player.utterances()[before:][-1:] == values[-1:],
               what="%r after %r (said: %r)" % (values[-1], keys, player.utterances()[before:]))
    said = ", ".join(player.utterances()[before:]).split(", ")
    assert said[-1] == values[-1] and all(s in values for s in said) and len(said) <= 2, said


said_after(["bracketright"], ["Tempo 0%"])
said_run(["Up", "Up"], ["Tempo 5%", "Tempo 10%"])
said_after(["bracketright"], ["Tempo 10%"])  # the last entry: no wrap
said_after(["bracketleft", "Down"], ["Volume 100%", "Volume 98%"])
said_after(["ctrl+5"], ["Reverb: Freeverb"])
said_after(["bracketright", "bracketright"], ["Tempo 10%", "Reverb Mix 30%"])
said_run(["ctrl+End", "BackSpace"], ["Reverb Mix 100%", "Reverb Mix 30%"])


def popups():
    return popup_menus(player.app())


def popup_items():
    def items():
        for menu in popups():
            found = [o.name for o in find_all(menu, role="menu item")]
            if found:
                return found
        return None
    return wait_until(items, what="the presets popup in the accessible tree")


def close_popup():
    wait_until(lambda: not popups(), what="the popup to close")


# No presets yet: a greyed line and the save item.
key("p")
items = popup_items()
assert [m.name for m in popups()] == ["Presets"], [m.name for m in popups()]  # named, not only "menu"
assert items == ["(No presets saved)", "Save current as new preset..."], items
empty = next(o for m in popups() for o in find_all(m, role="menu item") if o.name == "(No presets saved)")
assert not empty.getState().contains(pyatspi.STATE_SENSITIVE), "the empty line must be greyed"

# Save: the dialog is named, its field labelled, Enter saves.
key("End", "Return")
dialog = player.dialog("Save Effect Preset")
field = wait_until(lambda: next(iter(find_all(dialog, role="text")), None), what="the name field")
assert "Preset name:" in [n.replace("_", "") for n in labelled_by(field)], labelled_by(field)
before = len(player.utterances())
subprocess.run(["xdotool", "type", "--delay", "20", "Slow [talk]"], check=True)
wait_until(lambda: text_of(field) == "Slow [talk]", what="the typed name")
key("Return")
wait_until(lambda: "Saved preset Slow _talk_" in player.utterances()[before:],
           what="the save to be announced (said: %r)" % player.utterances()[before:])
wait_until(lambda: not find_all(player.app(), role="dialog", name="Save Effect Preset"), what="the dialog to close")

# Change the tempo, then load the preset back from P.
player.focus()
said_after(["bracketleft", "bracketleft", "Up"], ["Tempo 10%", "Volume 98%", "Volume 100%"])
said_after(["bracketright", "ctrl+Home"], ["Tempo 10%", "Tempo -75%"])
key("p")
items = popup_items()
assert items[0] == "Slow _talk_" and items[-1] == "Save current as new preset...", items
# A mnemonic ("s;;") is fine; an accelerator after it is not.
bound = [(o.name, key_binding(o)) for m in popups() for o in find_all(m, role="menu item")
         if any(key_binding(o).split(";")[1:])]
assert not bound, "popup items with accelerators: %r" % bound
submenus = [o.name.replace("_", "") for m in popups() for o in find_all(m, role="menu")]
assert "Delete preset" in submenus, submenus
said_after(["Return"], ["Loaded preset Slow _talk_"])
close_popup()
said_after(["Up"], ["Tempo 15%"])  # the preset's 10 % is back

assert player.quit() == 0
text = player.ini_text()
assert "[Preset_Slow _talk_]" in text and "Name0=Slow _talk_" in text, text
print("effect keys: ok")
