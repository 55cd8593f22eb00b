"""Failures the user must hear: a missing file on the command line, Jump
to Time with text that is no time or a time past the end, and Next on
the last track with repeat off."""
import os
import subprocess

from atspi_helpers import Player, RUN, find_all, key, make_tone, text_of, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 20, title="Tone")
missing = os.path.join(RUN, "missing.mp3")

player = Player([missing, tone], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("File not found: " + missing)
player.wait_said("Tone")

# With track-change announcements on, the accessible name stays put so a
# screen reader does not read each new track a second time from the title.
assert player.frame().name == "Voxtrellian", player.frame().name
title = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True, text=True).stdout
assert title.strip() == "Voxtrellian - Tone", title


def said_after(keys, fragment):
    before = len(player.utterances())
    key(*keys)
    return wait_until(lambda: next((u for u in player.utterances()[before:] if fragment in u), None),
                      what="%r after %r (said: %r)" % (fragment, keys, player.utterances()[before:]))


def jump(text):
    before = len(player.utterances())
    key("j")
    dialog = player.dialog("Jump to Time")
    field = wait_until(lambda: next(iter(find_all(dialog, role="text")), None), what="the time field")
    key("ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    wait_until(lambda: text_of(field) == text, what="the typed time")
    key("Return")
    wait_until(lambda: not find_all(player.app(), role="dialog", name="Jump to Time"), what="the dialog to close")
    return before


key("c")
wait_until(lambda: "Paused" in player.status_bar(), what="status Paused")
key("Home")
# (typed text, what is said); the position stays where it was.
for typed, said in [("soon", "Not a valid time"), ("5:00", "Past the end of the track, 0:20")]:
    before = jump(typed)
    wait_until(lambda: said in player.utterances()[before:],
               what="%r after %r (said: %r)" % (said, typed, player.utterances()[before:]))
    assert said_after(["ctrl+shift+e"], ":") == "0:00"
    assert "Paused" in player.status_bar(), player.status_bar()

# The missing file was dropped, so the tone is the last entry.
said_after(["b"], "End of playlist")
assert player.quit() == 0
print("failure speech: ok")
