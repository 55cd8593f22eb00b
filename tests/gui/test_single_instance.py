"""Real processes: a second start hands its files to the running player.
Files arriving after a pause of 300 ms form one batch that replaces the
playlist; a second start without files only brings the window forward;
ten starts in quick succession (a file manager opening ten files) give one
player with the ten
files in order, however far apart the starts come; a runtime folder where
no socket can live still gives one player."""
import os
import subprocess
import sys
import time

from atspi_helpers import Player, RUN, make_tone, wait_until

INI = "[Speech]\nTrackChange=1\n[Playback]\nRememberState=1\n"
one = make_tone(os.path.join(RUN, "one.mp3"), 440, 30, title="Tone One")
two = make_tone(os.path.join(RUN, "two.mp3"), 550, 30, title="Tone Two")
three = make_tone(os.path.join(RUN, "three.mp3"), 660, 30, title="Tone Three")


def saved_tracks(player):
    """Ends the player from outside (logout, kill), which saves like Alt+F4
    does, and returns the playlist it saved."""
    player.proc.terminate()
    assert player.proc.wait(timeout=20) == 0
    ini = player.ini_text()
    count = int(ini.split("TrackCount=", 1)[1].split()[0])
    return [ini.split("Track%d=" % i, 1)[1].split("\n", 1)[0] for i in range(count)]


player = Player([one], ini=INI)
player.focus()
player.wait_said("Tone One")
# The join window runs from the start (and then from the last file
# received); be clearly past it.
time.sleep(0.5)

# A start with no files exits at once and leaves the playlist alone (it
# only brings the window forward).
alone = subprocess.run(player.command([]), timeout=20)
assert alone.returncode == 0

# A burst of two starts, one file each, 100 ms apart: one batch.
second = subprocess.Popen(player.command([two]))
time.sleep(0.1)
third = subprocess.Popen(player.command([three]))
assert second.wait(timeout=20) == 0 and third.wait(timeout=20) == 0
player.wait_said("Tone Two")
said = player.utterances()
assert said == ["Tone One", "Tone Two"], said
assert saved_tracks(player) == [two, three]

# Ten starts 20, 50 and 100 ms apart, as a file manager does for ten
# selected files: one becomes the player (not always the first: the
# scheduler decides who gets to the lock), every other hands its file over,
# and the list is in the order of the starts, even when the burst lasts
# longer than the join window.  (The pauses only space the starts as a
# file manager does; nothing waits on them.)
tracks = [make_tone(os.path.join(RUN, "burst%d.mp3" % i), 300 + 40 * i, 5) for i in range(10)]
for gap in (0.02, 0.05, 0.1):
    burst = Player([tracks[0]], ini=INI, name="burst%d" % int(gap * 1000))
    starts = [burst.proc]
    for t in tracks[1:]:
        time.sleep(gap)
        starts.append(subprocess.Popen(burst.command([t])))
    wait_until(lambda: sum(p.poll() is not None for p in starts) == 9, 30, "nine starts to hand over")
    assert sorted(p.poll() for p in starts if p.poll() is not None) == [0] * 9
    burst.proc = next(p for p in starts if p.poll() is None)
    burst.focus()
    saved = saved_tracks(burst)
    assert saved == tracks, (gap, saved)

# A runtime folder whose socket path is too long for a Unix socket, or
# where a folder sits at the socket's place: still one player.
long_dir = os.path.join(RUN, "r" * 120)
blocked_dir = os.path.join(RUN, "blocked")
os.makedirs(os.path.join(blocked_dir, "voxtrellian.sock"))
os.makedirs(long_dir)
for name, runtime in (("long", long_dir), ("blocked", blocked_dir)):
    os.chmod(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    p = Player([one], ini=INI, name=name)
    p.focus()
    p.wait_said("Tone One")
    time.sleep(0.5)  # past the join window, as above
    handed = subprocess.run(p.command([two]), timeout=20)
    assert handed.returncode == 0, name
    p.wait_said("Tone Two")
    assert saved_tracks(p) == [two], name
print("single instance: ok")
sys.exit(0)
