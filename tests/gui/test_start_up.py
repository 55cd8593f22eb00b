"""What a start brings back and what it reports, now that the first track
opens before the window is built: the saved session and a remembered
position are where they were, a file that cannot be played still gets its
error box once the window is up, and an audio output that cannot start
still says so and ends the program with 1."""
import os
import re
import subprocess
import sys

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, make_tone, wait_until


def elapsed(player):
    """Seconds played as the status bar shows them; -1 before it shows a time."""
    m = re.search(r"(\d+):(\d\d) / ", player.status_bar())
    return int(m.group(1)) * 60 + int(m.group(2)) if m else -1


def box(player, fragment):
    """The message box that shows `fragment`, once it has the keyboard focus."""
    def ready():
        for b in find_all(player.app(), role="alert") + find_all(player.app(), role="dialog"):
            texts = [o.name for o in find_all(b, role="label")]
            if any(fragment in t for t in texts) and find_all(b, role="push button"):
                focused = any(o.getState().contains(pyatspi.STATE_FOCUSED) for o in find_all(b))
                if focused:
                    return b
        return None
    return wait_until(ready, what="a box saying %r" % fragment)


one = make_tone(os.path.join(RUN, "one.mp3"), 440, 30, title="Tone One")
two = make_tone(os.path.join(RUN, "two.mp3"), 550, 30, title="Tone Two")
long_tone = make_tone(os.path.join(RUN, "long.mp3"), 330, 75, title="Long Tone")

# The saved session: the current entry and its position come back.
session = Player([], name="session", ini=(
    "[Playback]\nRememberState=1\n"
    "[State]\nTrackCount=2\nCurrentTrack=1\nLastFile=%s\nLastPosition=12.00\n"
    "[Playlist]\nTrack0=%s\nTrack1=%s\n" % (two, one, two)))
session.focus()
wait_until(lambda: elapsed(session) >= 0, what="a time in the status bar")
assert elapsed(session) >= 12, session.status_bar()
title = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True, text=True).stdout
assert title.strip() == "Voxtrellian - Tone Two", title
assert session.quit() == 0

# A remembered position (tracks of a minute or more): a second start with
# the same file goes on from where the first one ended.
INI = "[Playback]\nRememberPosMinutes=1\n"
first = Player([long_tone], ini=INI, name="remember")
first.focus()
wait_until(lambda: elapsed(first) >= 0, what="a time in the status bar")
key("j")
first.dialog("Jump to Time")
subprocess.run(["xdotool", "type", "--delay", "20", "0:40"], check=True)
key("Return")
wait_until(lambda: elapsed(first) >= 40, what="the jump to 0:40 (status %r)" % first.status_bar())
assert first.quit() == 0
again = Player([long_tone], ini=INI, name="remember")
again.focus()
wait_until(lambda: elapsed(again) >= 0, what="a time in the status bar")
assert elapsed(again) >= 40, again.status_bar()
assert again.quit() == 0

# A file that cannot be played, alone on the command line: its box comes
# up over the window, and the player carries on once it is answered.
broken = os.path.join(RUN, "broken.mp3")
with open(broken, "w") as f:
    f.write("not audio\n")
bad = Player([broken], name="broken")
error = box(bad, "Cannot play file:")
assert any("broken.mp3" in o.name for o in find_all(error, role="label"))
assert bad.frame() is not None
key("Return")
wait_until(lambda: not find_all(bad.app(), role="alert") and not find_all(bad.app(), role="dialog"),
           what="the box to close")
assert bad.quit() == 0

# No audio output: the reason, then that the window could not be made, and
# the exit code says the start failed.
driver = os.environ.get("SDL_AUDIODRIVER", "")
os.environ["SDL_AUDIODRIVER"] = "no-such-driver"
mute = Player([one], name="mute")
os.environ["SDL_AUDIODRIVER"] = driver
box(mute, "Failed to initialize the audio output.")
key("Return")
box(mute, "Failed to create window.")
key("Return")
assert mute.proc.wait(timeout=20) == 1
print("start-up: ok")
sys.exit(0)
