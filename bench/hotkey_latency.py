"""Run by bench_hotkeys.sh inside the GUI tests' private X server: the time
from a global hotkey pressed (xdotool) while another program has the focus
to the command having run (its announcement in the speech log), next to the
same command run by its own key in the focused player window, and to
xdotool's own run time.  Prints one line per kind: median and worst."""
import os
import statistics
import subprocess
import sys
import time

import pyatspi

from atspi_helpers import Player, RUN, key, make_tone, wait_until

rounds = int(os.environ.get("VOX_BENCH_ROUNDS", "40"))
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui")
other = subprocess.Popen([sys.executable, os.path.join(here, "x_clients.py"), "other", "Other program", "F12"],
                         stdout=subprocess.PIPE, text=True)
assert other.stdout.readline().strip() == "ready"

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 300, title="Tone")
player = Player([tone], ini="[Speech]\nTrackChange=1\n[Hotkeys]\nEnabled=1\nCount=1\nHotkey0=3,72,36\n")
frame = player.focus()
player.wait_said("Tone")


def said_count():
    with open(player.log, encoding="utf-8") as f:
        return sum(1 for _ in f)


def press(keys):
    """Milliseconds from the press until the next announcement is logged."""
    before = said_count()
    start = time.perf_counter()
    subprocess.run(["xdotool", "key", "--delay", "0", keys], check=True)
    while said_count() == before:
        time.sleep(0.0002)
    return (time.perf_counter() - start) * 1000


def xdotool_alone():
    start = time.perf_counter()
    subprocess.run(["xdotool", "key", "--delay", "0", "ctrl+alt+F12"], check=True)  # the other program's key
    return (time.perf_counter() - start) * 1000


def report(name, ms):
    print("%-34s median %6.1f ms  worst %6.1f ms  (%d presses)" % (name, statistics.median(ms), max(ms), len(ms)))


window = [press("h") for _ in range(rounds)]
subprocess.run(["xdotool", "search", "--sync", "--name", "^Other program$", "windowactivate", "--sync"], check=True,
               stdout=subprocess.DEVNULL)
wait_until(lambda: not frame.getState().contains(pyatspi.STATE_ACTIVE), what="the other program to be active")
hotkey = [press("ctrl+alt+h") for _ in range(rounds)]
alone = [xdotool_alone() for _ in range(rounds)]
report("hotkey from another program", hotkey)
report("the window's own key (reference)", window)
report("xdotool alone", alone)
print("hotkey / own key (median): %.2f" % (statistics.median(hotkey) / statistics.median(window)))
player.quit()
other.kill()
