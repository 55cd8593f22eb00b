"""R records what plays: spoken, shown in the status bar, stopped by R
again, and a player ended by SIGTERM mid-recording leaves a finished file
that plays."""
import os
import signal
import subprocess
import time

from atspi_helpers import Player, RUN, key, make_tone, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 60, title="Tone")


def recordings(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def probe(path):
    """(codec, duration in seconds) as ffprobe reads the file."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name:format=duration", "-of", "default=nw=1", path],
                         capture_output=True, text=True).stdout
    fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return fields.get("codec_name"), float(fields.get("duration", "nan"))


def decoded_seconds(path):
    """Length of what ffmpeg actually decodes, as 16-bit stereo at 44.1 kHz."""
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "2",
                          "-ar", "44100", "-"], capture_output=True, check=True).stdout
    return len(pcm) / 4 / 44100


for fmt, codec in ((0, "pcm_s16le"), (3, "flac")):
    folder = os.path.join(RUN, "rec-%d" % fmt, "new")
    ini = "[Speech]\nTrackChange=1\n[Recording]\nPath=%s\nFormat=%d\n" % (folder, fmt)
    player = Player([tone], ini=ini, name="sigterm-%d" % fmt)
    player.focus()
    player.wait_said("Tone")
    key("r")
    player.wait_said("Recording started")
    wait_until(lambda: "REC" in player.status_bar(), what="REC in the status bar (%r)" % player.status_bar())
    started = time.time()
    files = wait_until(lambda: recordings(folder), what="the recording file")
    path = os.path.join(folder, files[0])
    wait_until(lambda: os.path.getsize(path) > 100000, what="audio in the recording")
    player.proc.send_signal(signal.SIGTERM)
    code = player.proc.wait(timeout=30)
    elapsed = time.time() - started
    assert code == 0, "exit code %d after SIGTERM" % code
    assert recordings(folder) == files, recordings(folder)
    got_codec, duration = probe(path)
    assert got_codec == codec, (path, got_codec)
    # What played, plus at most the buffer produced ahead of the device.
    assert 0.3 < duration < elapsed + 2, (path, duration, elapsed)
    assert abs(decoded_seconds(path) - duration) < 0.05, (path, duration)

# R twice: started, then stopped, and REC leaves the status bar.
folder = os.path.join(RUN, "rec-toggle")
player = Player([tone], ini="[Speech]\nTrackChange=1\n[Recording]\nPath=%s\n" % folder, name="toggle")
player.focus()
player.wait_said("Tone")
key("r")
player.wait_said("Recording started")
wait_until(lambda: "REC" in player.status_bar(), what="REC in the status bar")
files = wait_until(lambda: recordings(folder), what="the recording file")
path = os.path.join(folder, files[0])
wait_until(lambda: os.path.getsize(path) > 100000, what="audio in the recording")
key("r")
player.wait_said("Recording stopped")
wait_until(lambda: "Playing" in player.status_bar() and "REC" not in player.status_bar(),
           what="REC gone from the status bar (%r)" % player.status_bar())
assert probe(path)[0] == "pcm_s16le"
assert decoded_seconds(path) > 0.3
assert player.quit() == 0

print("recording: ok")
