"""File names that are not UTF-8, as an old Latin-1 disk or archive leaves
them: a file manager's "open with" on one gives the window, speech and a
readable Recent Files item, never a toolkit assertion box; a second start
hands its own such file over by its bytes."""
import os
import re
import subprocess

from atspi_helpers import Player, RUN, find_all, key, make_tone, wait_until

# Python keeps the undecodable byte as a surrogate and gives it back as the
# same byte to ffmpeg and to the player.
cafe = make_tone(os.path.join(RUN, os.fsdecode(b"caf\xe9.mp3")), 440, 30)
naive = make_tone(os.path.join(RUN, os.fsdecode(b"na\xefve.mp3")), 550, 30)
assert os.path.exists(os.fsencode(cafe))

SHOWN = "caf\ufffd.mp3"


def focus(player):
    """As Player.focus, but found by process: xdotool does not match a
    window name holding U+FFFD against a pattern."""
    frame = player.frame()
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(player.proc.pid),
                    "windowactivate", "--sync"], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=20)
    return frame


def boxes(player):
    return find_all(player.app(), role="alert") + find_all(player.app(), role="dialog")


player = Player([cafe], ini="[Speech]\nTrackChange=1\n", name="latin1")
focus(player)
player.wait_said(SHOWN)
wait_until(lambda: "Playing" in player.status_bar(), what="the file to play")
title = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True).stdout.decode("utf-8")
assert title.strip() == "Voxtrellian - " + SHOWN, title

# The Recent Files submenu is built when the File menu opens.
key("alt+f")
def recent_items():
    menus = [m for m in find_all(player.app(), role="menu") if m.name == "Recent Files"]
    items = [o for m in menus for o in find_all(m, role="menu item")]
    return items if any(SHOWN in o.name for o in items) else None
items = wait_until(recent_items, what="the file in Recent Files")
assert all(o.name.strip() for o in items), [o.name for o in items]
key("Escape")
key("Escape")
assert not boxes(player), [b.name for b in boxes(player)]

# A second start, well after the first (a new selection), hands its file
# over; the running player plays it.
wait_until(lambda: re.search(r"\b0:0[1-9] / ", player.status_bar()), what="a second of playing")
second = subprocess.run(Player.command(player, [naive]), timeout=30)
assert second.returncode == 0, second.returncode
player.wait_said("na\ufffdve.mp3")
assert not boxes(player), [b.name for b in boxes(player)]
focus(player)
key("alt+F4")
assert player.proc.wait(timeout=20) == 0
print("odd file names: ok")
