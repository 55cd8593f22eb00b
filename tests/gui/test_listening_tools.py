"""Listening tools from the keyboard, read as a screen reader reads them:
the information keys, seeking and seek units, Jump to Time, the Tag
dialog, volume and mute, and bookmarks."""
import os

from atspi_helpers import Player, RUN, find_all, key, labelled_by, make_tone, text_of, wait_until

one = make_tone(os.path.join(RUN, "one.mp3"), 440, 60, title="Tone One", artist="Artist One")
two = make_tone(os.path.join(RUN, "two.mp3"), 660, 20, title="Tone Two", artist="Artist Two")

player = Player([one, two], ini="[Speech]\nTrackChange=1\n[Movement]\nSeek5s=1\nSeek10s=1\n")
player.focus()
player.wait_said("Artist One - Tone One")


def said_after(keys, fragment):
    """Presses the keys and waits for a new utterance containing the fragment."""
    before = len(player.utterances())
    key(*keys)
    return wait_until(lambda: next((u for u in player.utterances()[before:] if fragment in u), None),
                      what="%r after %r (said: %r)" % (fragment, keys, player.utterances()[before:]))


def closed(name):
    wait_until(lambda: not find_all(player.app(), role="dialog", name=name), what="%s to close" % name)


# The information keys.
said_after(["2"], "Artist: Artist One")
said_after(["0"], "Filename: one.mp3")
assert said_after(["9"], "Duration:").startswith("Duration: 1 minute, 0 seconds")

# Seeking while paused, so the times are exact.
key("c")
wait_until(lambda: "Paused" in player.status_bar(), what="status Paused")
key("Home")
key("Right")
assert said_after(["ctrl+shift+e"], ":") == "0:05"
assert said_after(["period"], "seconds") == "10 seconds"
key("Right")
assert said_after(["ctrl+shift+e"], ":") == "0:15"
assert said_after(["period"], "seconds") == "10 seconds", "units do not wrap"
assert said_after(["comma"], "seconds") == "5 seconds"

# Jump to Time: a labelled field holding the position, selected.
key("j")
jump = player.dialog("Jump to Time")
field = wait_until(lambda: next(iter(find_all(jump, role="text")), None), what="the time field")
assert text_of(field) == "0:15", text_of(field)
assert any("Enter time (mm:ss or hh:mm:ss):" == n.replace("_", "") for n in labelled_by(field)), labelled_by(field)
key("ctrl+a")
key("0", "colon", "4", "2", "Return")
closed("Jump to Time")
assert said_after(["ctrl+shift+e"], ":") == "0:42"

# The Tag dialog shows the title in a named, read-only field.
key("shift+1")
tag = player.dialog("Title")
text = wait_until(lambda: next(iter(find_all(tag, role="text")), None), what="the tag field")
assert text_of(text) == "Artist One - Tone One", text_of(text)
assert text.name == "Title", text.name
key("Escape")
closed("Title")

# Volume and mute.
assert said_after(["ctrl+Down"], "Volume") == "Volume 98%"
wait_until(lambda: "Vol: 98%" in player.status_bar(), what="the status bar volume")
assert said_after(["u"], "uted") == "Muted"
assert said_after(["ctrl+Up"], "Volume") == "Volume 100%"
assert said_after(["u"], "uted") == "Unmuted"

# Bookmarks: add at 0:42, go back to the start, jump to it from the dialog.
said_after(["m"], "Bookmark added")
key("Home")
assert said_after(["ctrl+shift+e"], ":") == "0:00"
key("ctrl+m")
marks = player.dialog("Bookmarks")
lists = wait_until(lambda: [l for l in find_all(marks, role="table") + find_all(marks, role="list")
                            if l.name == "Bookmarks"], what="the named bookmark list")
combo = next(iter(find_all(marks, role="combo box")))
assert combo.name == "Current file", combo.name
assert "Show:" in [n.replace("_", "") for n in labelled_by(combo)], labelled_by(combo)
cells = wait_until(lambda: [o.name for o in find_all(lists[0]) if o.name.startswith("one.mp3")],
                   what="the bookmark item")
assert cells[0] == "one.mp3 @ 0:42", cells
key("Return")
closed("Bookmarks")
assert said_after(["ctrl+shift+e"], ":") == "0:42"

# Removing it leaves an empty list.
key("ctrl+m")
marks = player.dialog("Bookmarks")
said_after(["Delete"], "Bookmark removed")
key("Escape")
closed("Bookmarks")

assert player.quit() == 0
print("listening tools: ok")
