"""The convolution reverb's impulse response chosen by keyboard: the
Effects menu item opens a named file chooser in the current file's folder,
an unusable file is refused in a box that says why, and a good one is
spoken, used and kept in the settings."""
import math
import os
import random
import struct
import subprocess

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, make_tone, wait_until


def write_ir(path, seconds=0.5, rate=44100):
    """A stereo float WAV of noise decaying by 60 dB."""
    frames = int(seconds * rate)
    rnd = random.Random(1)
    data = b"".join(struct.pack("<ff", *(math.exp(-6.9 * i / frames) * (rnd.random() - 0.5) for _ in range(2)))
                    for i in range(frames))
    head = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3, 2, rate,
                       rate * 8, 8, 32, b"data", len(data))
    with open(path, "wb") as f:
        f.write(head + data)


tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 60, title="Tone")
hall = os.path.join(RUN, "hall.wav")
write_ir(hall)
broken = os.path.join(RUN, "broken.wav")
with open(broken, "wb") as f:
    f.write(b"\x5a" * 4096)

player = Player([tone], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Tone")

key("ctrl+minus")
player.wait_said("Convolution enabled. No impulse response file is chosen.")


def choose(path):
    """Effects > Impulse Response File..., then a typed path and Enter."""
    # Alt+H opens Help; Left moves to Effects, where F is the item's key.
    player.focus()
    key("alt+h")
    bar = next(iter(find_all(player.app(), role="menu bar")))
    showing = lambda name: any(m.name.replace("_", "") == name and m.getState().contains(pyatspi.STATE_SELECTED)
                               for m in find_all(bar, role="menu"))
    wait_until(lambda: showing("Help"), what="the Help menu")
    key("Left")
    wait_until(lambda: showing("Effects"), what="the Effects menu")
    key("f")
    dialog = wait_until(lambda: next((d for d in find_all(player.app(), name="Select Impulse Response file")
                                      if d.getRoleName() in ("file chooser", "dialog")), None),
                        what="the impulse response chooser")
    shown = lambda: next((o.name for o in find_all(dialog, role="toggle button")
                          if o.getState().contains(pyatspi.STATE_CHECKED)), None)
    wait_until(lambda: shown() == os.path.basename(RUN), what="the chooser to start in the tone's folder (%r)" % shown())
    key("ctrl+l")
    wait_until(lambda: any(o.getRoleName() == "text" and o.getState().contains(pyatspi.STATE_FOCUSED)
                           for o in find_all(player.app())), what="the location field")
    subprocess.run(["xdotool", "type", "--delay", "20", path], check=True)
    key("Return")
    wait_until(lambda: not find_all(player.app(), name="Select Impulse Response file"), what="the chooser to close")


def box_saying(fragment):
    def ready():
        for b in find_all(player.app(), role="alert") + find_all(player.app(), role="dialog"):
            if any(fragment in o.name for o in find_all(b, role="label")) and find_all(b, role="push button"):
                if any(o.getState().contains(pyatspi.STATE_FOCUSED) for o in find_all(b)):
                    return b
        return None
    return wait_until(ready, what="a box saying %r" % fragment)


choose(broken)
box_saying("The impulse response file is not audio that can be decoded: broken.wav")
key("Return")
wait_until(lambda: not find_all(player.app(), role="alert"), what="the box to close")

choose(hall)
player.wait_said("Impulse response loaded: hall.wav")

assert player.quit() == 0
assert "ConvolutionIR=" + hall in player.ini_text(), player.ini_text()
print("impulse response: ok")
