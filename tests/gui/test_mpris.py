"""The desktop's media controls reach the player over MPRIS on the session
bus, as a desktop's media keys and sound menu do: methods run the player's
own commands, the properties follow what plays, and the bus hears of each
change (PropertiesChanged, Seeked)."""
import os
import subprocess

import pyatspi
from gi.repository import GLib

from atspi_helpers import Player, RUN, key, make_tone, wait_until

NAME = "org.mpris.MediaPlayer2.voxtrellian"
PATH = "/org/mpris/MediaPlayer2"
PLAYER_IF = "org.mpris.MediaPlayer2.Player"


def gdbus(*args):
    out = subprocess.run(["gdbus", "call", "--session", *args], check=True, capture_output=True, text=True).stdout
    return GLib.Variant.parse(None, out.strip(), None, None).unpack()


def call(method, *args, interface=PLAYER_IF):
    # "--": a negative offset is not an option.
    return gdbus("--dest", NAME, "--object-path", PATH, "--method", interface + "." + method, "--", *args)


def prop(name, interface=PLAYER_IF):
    return call("Get", interface, name, interface="org.freedesktop.DBus.Properties")[0]


def set_prop(name, variant_text):
    call("Set", PLAYER_IF, name, variant_text, interface="org.freedesktop.DBus.Properties")


def name_owned():
    return gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.NameHasOwner", NAME)[0]


class Monitor:
    """`gdbus monitor` on the player's name: every signal it sends, as
    lines, from the moment it follows the name."""

    def __init__(self):
        self.path = os.path.join(RUN, "monitor.txt")
        self.out = open(self.path, "w")
        self.proc = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", NAME, "--object-path", PATH],
                                     stdout=self.out, stderr=subprocess.STDOUT)
        wait_until(lambda: "is owned by" in self.text(), what="the monitor to follow the player")

    def text(self):
        with open(self.path, encoding="utf-8") as f:
            return f.read()

    def mark(self):
        return len(self.text())

    def wait_signal(self, since, *fragments):
        def seen():
            for line in self.text()[since:].splitlines():
                if all(f in line for f in fragments):
                    return line
            return None
        return wait_until(seen, what="a signal with %r (got %r)" % (fragments, self.text()[since:]))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.out.close()


alpha = make_tone(os.path.join(RUN, "alpha.mp3"), 440, 30, title="Alpha", artist="Ann")
beta = make_tone(os.path.join(RUN, "beta.mp3"), 660, 20, title="Beta")
player = Player([alpha, beta], ini="[Speech]\nTrackChange=1\nVolume=1\n[Playback]\nVolume=80\n")
player.frame()
player.wait_said("Alpha")
wait_until(name_owned, what="the player to own " + NAME)
monitor = Monitor()

# The player names itself, and owns no track list.
for name, expected in [("Identity", "Voxtrellian"), ("DesktopEntry", "voxtrellian"), ("CanQuit", True),
                       ("CanRaise", True), ("HasTrackList", False)]:
    got = prop(name, interface="org.mpris.MediaPlayer2")
    assert got == expected, "%s: %r, expected %r" % (name, got, expected)
assert "file" in prop("SupportedUriSchemes", interface="org.mpris.MediaPlayer2")

# What plays, as the desktop shows it.
wait_until(lambda: prop("PlaybackStatus") == "Playing", what="Playing")
meta = prop("Metadata")
assert meta["xesam:title"] == "Alpha", meta
assert meta["xesam:artist"] == ["Ann"], meta
assert abs(meta["mpris:length"] - 30_000_000) < 300_000, meta
assert meta["xesam:url"] == GLib.filename_to_uri(alpha, None), meta
assert meta["mpris:trackid"].startswith("/"), meta
assert abs(prop("Volume") - 0.8) < 1e-6
for flag in ["CanPlay", "CanPause", "CanSeek", "CanGoNext", "CanGoPrevious", "CanControl"]:
    assert prop(flag) is True, flag
alpha_id = meta["mpris:trackid"]

# PlayPause toggles as the space key does: the status bar, the property
# and the signal agree.
since = monitor.mark()
call("PlayPause")
monitor.wait_signal(since, "PropertiesChanged", "'PlaybackStatus': <'Paused'>")
assert prop("PlaybackStatus") == "Paused"
wait_until(lambda: "Paused" in player.status_bar(), what="Paused in the status bar")
since = monitor.mark()
call("PlayPause")
monitor.wait_signal(since, "PropertiesChanged", "'PlaybackStatus': <'Playing'>")

# Seeking: SetPosition for the open track moves there and says Seeked; one
# for a track no longer open is ignored.
since = monitor.mark()
call("SetPosition", alpha_id, "10000000")
monitor.wait_signal(since, "Seeked")
position = prop("Position")
assert 9_500_000 <= position < 20_000_000, position
call("SetPosition", "/org/voxtrellian/track/999999", "1000000")
since = monitor.mark()
call("Seek", "-5000000")
monitor.wait_signal(since, "Seeked")
assert prop("Position") < position - 3_000_000

# Volume written from the desktop is the player's volume: spoken, shown,
# and signalled back.
since = monitor.mark()
set_prop("Volume", "<0.5>")
player.wait_said("Volume 50%")
wait_until(lambda: "50%" in player.status_bar(), what="Vol: 50% in the status bar")
monitor.wait_signal(since, "PropertiesChanged", "'Volume': <0.5>")

# Next and Previous move through the two-file playlist; each track change
# reaches the bus with the new title.
since = monitor.mark()
call("Next")
player.wait_said("Beta")
monitor.wait_signal(since, "PropertiesChanged", "'xesam:title': <'Beta'>")
meta = prop("Metadata")
assert meta["xesam:title"] == "Beta" and "xesam:artist" not in meta, meta
assert abs(meta["mpris:length"] - 20_000_000) < 300_000, meta
assert meta["mpris:trackid"] != alpha_id
# Paused at its start, Previous goes back a track rather than to 0:00.
call("Pause")
wait_until(lambda: prop("PlaybackStatus") == "Paused", what="Beta paused")
call("SetPosition", meta["mpris:trackid"], "0")
wait_until(lambda: prop("Position") < 1_000_000, what="Beta at its start")
since = monitor.mark()
call("Previous")
monitor.wait_signal(since, "PropertiesChanged", "'xesam:title': <'Alpha'>")

call("Stop")
wait_until(lambda: prop("PlaybackStatus") == "Stopped", what="Stopped")
call("Play")
wait_until(lambda: prop("PlaybackStatus") == "Playing", what="Playing again")

# Raise brings a minimised window back.
frame = player.frame()
subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Voxtrellian", "windowminimize", "--sync"],
               check=True, stdout=subprocess.DEVNULL)
wait_until(lambda: frame.getState().contains(pyatspi.STATE_ICONIFIED), what="the window minimised")
call("Raise", interface="org.mpris.MediaPlayer2")
wait_until(lambda: not frame.getState().contains(pyatspi.STATE_ICONIFIED), what="the window raised")
# ...and one hidden in the tray.
player.focus()
key("ctrl+h")
wait_until(lambda: not frame.getState().contains(pyatspi.STATE_SHOWING), what="the window hidden in the tray")
call("Raise", interface="org.mpris.MediaPlayer2")
wait_until(lambda: frame.getState().contains(pyatspi.STATE_SHOWING), what="the window back from the tray")

# Quit closes the player as File > Exit does: a clean exit with the
# settings saved, and the name gone from the bus.  The bus is heard while
# a dialog runs its own loop, and the dialog is ended first.
player.focus()
key("j")
player.dialog("Jump to Time")
call("Quit", interface="org.mpris.MediaPlayer2")
assert player.proc.wait(timeout=30) == 0
ini = player.ini_text()
assert "Volume=50" in ini, ini
assert not name_owned()
monitor.stop()
print("mpris: ok")
