"""A video file plays in the window through libmpv and answers the player's
own keys: pause, seek, volume, mute, the times spoken; the video menu cycles
subtitles and audio tracks by name and goes full screen and back; Stop
returns to audio and the next audio file plays.  Without libmpv, opening a
video says what to install, spoken and shown."""
import os
import re
import subprocess

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, make_tone, wait_until


def make_video(path, seconds):
    """A small Matroska file: a test picture, two audio tracks with titles
    and languages, and one subtitle track."""
    srt = path + ".srt"
    with open(srt, "w") as f:
        f.write("1\n00:00:00,000 --> 00:00:%02d,000\nHello\n" % seconds)
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=%d" % seconds,
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=%d" % seconds,
                    "-f", "lavfi", "-i", "sine=frequency=660:duration=%d" % seconds,
                    "-i", srt,
                    "-map", "0", "-map", "1", "-map", "2", "-map", "3",
                    "-c:v", "mpeg4", "-c:a", "libvorbis", "-c:s", "srt",
                    "-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=Main",
                    "-metadata:s:a:1", "language=fre", "-metadata:s:a:1", "title=Commentary",
                    "-metadata:s:s:0", "language=ger", "-metadata:s:s:0", "title=Deutsch",
                    "-metadata", "title=Test Film", path], check=True)
    return path


def clock(text):
    """Seconds of a spoken "m:ss"."""
    m = re.fullmatch(r"(\d+):(\d\d)", text)
    return int(m.group(1)) * 60 + int(m.group(2)) if m else None


def said_since(player, count):
    return player.utterances()[count:]


def press_and_hear(player, keys, pattern, what):
    """Presses `keys` and waits for an utterance matching `pattern`."""
    before = len(player.utterances())
    key(*keys)
    return wait_until(lambda: next((u for u in said_since(player, before) if re.search(pattern, u)), None),
                      what="%s (said: %r)" % (what, said_since(player, before)))


film = make_video(os.path.join(RUN, "film.mkv"), 30)
tone = make_tone(os.path.join(RUN, "after.mp3"), 440, 30, title="After The Film")

# ---- the video plays and the player's keys reach it ----
player = Player([film, tone], ini="[Speech]\nTrackChange=1\n[Playback]\nAutoAdvance=1\n", name="video")
frame = player.focus()
player.wait_said("Test Film")
wait_until(lambda: "Video" in player.status_bar() and "Playing" in player.status_bar(),
           what="the video in the status bar (%r)" % player.status_bar())
# The window grew to show the picture.
wait_until(lambda: frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width >= 640,
           what="the window to grow for the picture")

total = press_and_hear(player, ["ctrl+shift+t"], r"^\d+:\d\d$", "the total time")
assert clock(total) == 30, total

key("c")  # Pause
wait_until(lambda: "Paused" in player.status_bar(), what="Paused (%r)" % player.status_bar())
first = clock(press_and_hear(player, ["ctrl+shift+e"], r"^\d+:\d\d$", "the elapsed time"))
# Seek forward by the default unit (5 seconds) while paused: the time moves by it.
key("Right")
wait_until(lambda: clock(press_and_hear(player, ["ctrl+shift+e"], r"^\d+:\d\d$", "the elapsed time")) >= first + 4,
           what="the seek to land")
key("space")
wait_until(lambda: "Playing" in player.status_bar(), what="Playing again (%r)" % player.status_bar())

press_and_hear(player, ["ctrl+Down"], r"^Volume 9\d%$", "the volume going down")
press_and_hear(player, ["u"], r"^Muted$", "mute")
press_and_hear(player, ["u"], r"^Unmuted$", "unmute")

# ---- subtitles and audio tracks, by name ----
press_and_hear(player, ["ctrl+shift+a"], r"^Audio: Commentary$", "the second audio track")
press_and_hear(player, ["ctrl+shift+a"], r"^Audio off$", "no audio track after the last")
press_and_hear(player, ["ctrl+shift+a"], r"^Audio: Main$", "back to the first audio track")

# Cycle Subtitles has no key: through the Video menu (Alt+V, S).
key("alt+v")
wait_until(lambda: any(m.name == "Video" and m.getState().contains(pyatspi.STATE_SELECTED)
                       for m in find_all(player.app(), role="menu")),
           what="the Video menu to open")
items = [i.name for m in find_all(player.app(), role="menu") if m.name == "Video"
         for i in find_all(m, role="menu item")]
for name in ("Fullscreen", "Cycle Subtitles", "Load Subtitle File...", "Subtitles Off", "Cycle Audio Track",
             "Cycle Aspect Ratio", "Take Screenshot"):
    assert name in items, (name, items)
before = len(player.utterances())
key("s")
wait_until(lambda: any(re.fullmatch(r"Subtitle: Deutsch|Subtitles off", u) for u in said_since(player, before)),
           what="a subtitle announcement (%r)" % said_since(player, before))

# ---- full screen and back, with the focus kept on the player ----
press_and_hear(player, ["F11"], r"^Fullscreen$", "full screen")
screen = player.frame().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
wait_until(lambda: player.frame().queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width == 1024,
           what="the window to cover the screen")
press_and_hear(player, ["Escape"], r"^Windowed$", "Escape leaving full screen")
wait_until(lambda: player.frame().queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width < 1024,
           what="the window back from full screen")
# The keys still reach the player.
press_and_hear(player, ["ctrl+shift+t"], r"^0:30$", "the total time after full screen")

# ---- Stop returns to audio; the next file is an audio file and plays ----
key("v")
wait_until(lambda: "Video" not in player.status_bar(), what="video mode to end (%r)" % player.status_bar())
wait_until(lambda: frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width < 640,
           what="the window to shrink back")
press_and_hear(player, ["b"], r"After The Film", "the next (audio) track")
wait_until(lambda: "Playing" in player.status_bar() and "Video" not in player.status_bar(),
           what="the audio track playing (%r)" % player.status_bar())
assert player.quit() == 0

def box_saying(player, fragment):
    """The message box whose texts include `fragment`."""
    def found():
        for box in find_all(player.app(), role="alert") + find_all(player.app(), role="dialog"):
            if any(fragment in (o.name or "") for o in find_all(box)):
                return box
        return None
    return wait_until(found, what="a box saying %r" % fragment)


def close_box_and_quit(player, box):
    ok = next(b for b in find_all(box, role="push button") if b.name in ("OK", "_OK"))
    ok.queryAction().doAction(0)
    wait_until(lambda: not find_all(player.app(), role="alert"), what="the box to close")
    assert player.quit() == 0


# ---- quitting while a video plays: the video player ends cleanly ----
player = Player([film], ini="[Speech]\nTrackChange=1\n", name="quit")
player.focus()
player.wait_said("Test Film")
wait_until(lambda: re.search(r"0:0[1-9] / ", player.status_bar()), what="the video to play a second")
assert player.quit() == 0

# ---- a file libmpv cannot open: said and shown, and the window lives on ----
broken = os.path.join(RUN, "broken.mkv")
with open(broken, "wb") as f:
    f.write(b"\x00not a video at all" * 100)
player = Player([broken], name="broken")
player.wait_said("Failed to load video")
close_box_and_quit(player, box_saying(player, "broken.mkv"))

# ---- without libmpv: one sentence of what to install, spoken and shown ----
os.environ["VOX_LIBMPV"] = os.path.join(RUN, "no-such-libmpv.so")
player = Player([film], name="nompv")
player.wait_said("install the package libmpv2")
close_box_and_quit(player, box_saying(player, "install the package libmpv2"))
del os.environ["VOX_LIBMPV"]

print("video player: ok")
