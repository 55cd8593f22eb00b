"""Two real processes: a second start hands its files to the running
player.  Files arriving after the first 300 ms form one batch that
replaces the playlist; a second start without files changes nothing."""
import os
import subprocess
import sys
import time

from atspi_helpers import Player, RUN, make_tone, wait_until

one = make_tone(os.path.join(RUN, "one.mp3"), 440, 30, title="Tone One")
two = make_tone(os.path.join(RUN, "two.mp3"), 550, 30, title="Tone Two")
three = make_tone(os.path.join(RUN, "three.mp3"), 660, 30, title="Tone Three")

player = Player([one], ini="[Speech]\nTrackChange=1\n[Playback]\nRememberState=1\n")
player.focus()
player.wait_said("Tone One")
# The join window is measured from start-up; be clearly past it.
time.sleep(0.5)

# A start with no files exits at once and leaves the player alone.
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

# Ending the player from outside (logout, kill) saves like Alt+F4 does.
player.proc.terminate()
assert player.proc.wait(timeout=20) == 0
ini = player.ini_text()
assert "TrackCount=2" in ini and "Track0=" + two in ini and "Track1=" + three in ini, ini
print("single instance: ok")
sys.exit(0)
