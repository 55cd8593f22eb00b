"""The main window as a screen reader meets it: named menus, a readable
status bar, the Open URL dialog, and the keyboard flows with what the
player says."""
import os
import sys

from atspi_helpers import (Player, RUN, find_all, key, labelled_by, make_tone, serve_folder,
                           set_clipboard, text_of, wait_until)

one = make_tone(os.path.join(RUN, "one.mp3"), 440, 20, title="Tone One", artist="Artist One")
two = make_tone(os.path.join(RUN, "two.mp3"), 660, 20, title="Tone Two", artist="Artist Two")
make_tone(os.path.join(RUN, "three.mp3"), 550, 20, title="Tone Three", artist="Artist Three")
base = serve_folder(RUN)

player = Player([one, two], ini="[Speech]\nTrackChange=1\n[Playback]\nRememberState=1\n")
frame = player.focus()
app = player.app()

# Every menu item has a name a screen reader can speak.
items = [o for o in find_all(app) if o.getRoleName() in ("menu item", "check menu item", "menu")]
names = {o.name for o in items}
assert all(o.name.strip() for o in items), "unnamed menu items: %r" % [o.getRoleName() for o in items if not o.name]
for expected in ("File", "Open...", "Add Folder...", "Open URL...", "Recent Files", "Exit", "Playback",
                 "Play", "Pause", "Play/Pause", "Stop", "Previous", "Next", "Shuffle", "Repeat", "Help",
                 "Readme", "Loaded Plugins..."):
    assert expected in names, "menu item %r missing from %r" % (expected, sorted(names))

# The first track is announced and the status bar reads as three parts.
player.wait_said("Artist One - Tone One")
status = wait_until(lambda: "Playing" in player.status_bar() and player.status_bar(), what="status Playing")
assert "Vol: 100%" in status and " / 0:20" in status, status

# Next, then Stop, from the keyboard.
key("b")
player.wait_said("Artist Two - Tone Two")
key("v")
wait_until(lambda: "Stopped" in player.status_bar(), what="status Stopped")

# Open URL: the field is labelled and prefilled from the clipboard.
url = base + "three.mp3"
clip = set_clipboard(url)
key("ctrl+u")
dialog = player.dialog("Open URL")
field = wait_until(lambda: next((t for t in find_all(dialog, role="text") if text_of(t)), None),
                   what="the URL field to be filled")
assert text_of(field) == url, text_of(field)
assert "Enter stream URL (http/https):" in [n.replace("_", "") for n in labelled_by(field)], labelled_by(field)
key("Return")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Open URL"), what="the dialog to close")
# A web address is announced by its tags when the stream carries them, else
# by the name after its last "/".
wait_until(lambda: any("Tone Three" in u or u == "three.mp3" for u in player.utterances()),
           what="the URL's announcement (said: %r)" % player.utterances())
wait_until(lambda: "Playing" in player.status_bar(), what="the URL to play")
clip.kill()
clip.wait()

said = player.utterances()
order = [next(i for i, u in enumerate(said) if frag in u.lower()) for frag in ("tone one", "tone two", "three")]
assert order == sorted(order), said

# Quitting goes through the shutdown: the playlist state is saved.
assert player.quit() == 0
ini = player.ini_text()
assert "TrackCount=1" in ini and url in ini, ini
print("main window: ok")
sys.exit(0)
