"""Run by bench_mpris.sh under the GUI tests' private X server and session
bus: the time from an MPRIS PlayPause call to the PropertiesChanged that
carries the new PlaybackStatus, in rounds interleaved with a Ping of the
player (the bus round trip through the player's main loop and back, the
floor any method has).  Prints the median and worst of each and the goal."""
import os
import statistics
import time

from gi.repository import Gio, GLib

from atspi_helpers import Player, RUN, make_tone, wait_until

NAME = "org.mpris.MediaPlayer2.voxtrellian"
PATH = "/org/mpris/MediaPlayer2"
ROUNDS = int(os.environ.get("VOX_BENCH_ROUNDS", "30"))

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
context = GLib.MainContext.default()
statuses = []


def on_changed(_conn, _sender, _path, _iface, _signal, params):
    _, changed, _ = params.unpack()
    if "PlaybackStatus" in changed:
        statuses.append((time.perf_counter(), changed["PlaybackStatus"]))


bus.signal_subscribe(NAME, "org.freedesktop.DBus.Properties", "PropertiesChanged", PATH, None,
                     Gio.DBusSignalFlags.NONE, on_changed)


def has_owner():
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (NAME,)), None, Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def iterate_until(done, limit=5.0):
    deadline = time.perf_counter() + limit
    while not done():
        if time.perf_counter() > deadline:
            raise AssertionError("no answer within %.0f s" % limit)
        context.iteration(True)


def call(interface, method):
    """Calls asynchronously and returns at once: the clock starts at the send."""
    bus.call(NAME, PATH, interface, method, None, None, Gio.DBusCallFlags.NONE, -1, None, None)


def ping_ms():
    done = []
    t0 = time.perf_counter()
    bus.call(NAME, PATH, "org.freedesktop.DBus.Peer", "Ping", None, None, Gio.DBusCallFlags.NONE, -1, None,
             lambda *_: done.append(time.perf_counter()))
    iterate_until(lambda: done)
    return (done[0] - t0) * 1000


def play_pause_ms():
    seen = len(statuses)
    t0 = time.perf_counter()
    call("org.mpris.MediaPlayer2.Player", "PlayPause")
    iterate_until(lambda: len(statuses) > seen)
    return (statuses[seen][0] - t0) * 1000


tone = make_tone(os.path.join(RUN, "bench.mp3"), 440, 600)
player = Player([tone])
player.frame()
wait_until(has_owner, what="the player on the bus")
ping_ms()  # the first call sets up the route
pings, toggles = [], []
for _ in range(ROUNDS):
    pings.append(ping_ms())
    toggles.append(play_pause_ms())
    time.sleep(0.05)  # the state settles, as between two presses
player.quit()
# Each call toggled: the statuses signalled alternate.
heard = [status for _, status in statuses]
assert heard == ["Paused", "Playing"] * (ROUNDS // 2) + ["Paused"] * (ROUNDS % 2), heard


def line(label, values):
    print("mpris %-34s median %6.2f ms  worst %6.2f ms" % (label, statistics.median(values), max(values)))


line("Ping round trip (reference)", pings)
line("PlayPause -> PlaybackStatus signal", toggles)
print("mpris ratio PlayPause / Ping (medians)   %.1f   goal: PlayPause under 50 ms -> %s" %
      (statistics.median(toggles) / statistics.median(pings),
       "met" if statistics.median(toggles) < 50 and max(toggles) < 50 else "NOT met"))
