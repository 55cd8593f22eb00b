"""Open (Ctrl+O) and Add Folder (Ctrl+Shift+O) by keyboard: each starts
in the current file's folder, and a typed path followed by Enter chooses
that file or folder.  Open's first filter shows supported files whatever
the letter case of their names."""
import os
import subprocess

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, labelled_by, make_tone, text_of, wait_until

here = os.path.join(RUN, "here")
there = os.path.join(RUN, "there")
os.makedirs(here)
os.makedirs(there)
one = make_tone(os.path.join(here, "one.mp3"), 440, 30, title="Tone One")
two = make_tone(os.path.join(there, "two.mp3"), 660, 30, title="Tone Two")
make_tone(os.path.join(there, "three.mp3"), 550, 30, title="Tone Three")
make_tone(os.path.join(here, "LOUD.MP3"), 330, 30, title="Tone Loud")
open(os.path.join(here, "Mixed.M3u"), "w").write(one + "\n")
open(os.path.join(here, "notes.txt"), "w").write("not audio\n")

player = Player([one], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Tone One")


def chooser(title):
    return wait_until(lambda: next((d for d in find_all(player.app(), name=title)
                                    if d.getRoleName() in ("file chooser", "dialog")), None),
                      what="the %s dialog" % title)


def type_location(path):
    """Ctrl+L opens the location field; the path goes in once it has the focus."""
    key("ctrl+l")
    wait_until(lambda: any(o.getRoleName() == "text" and o.getState().contains(pyatspi.STATE_FOCUSED)
                           for o in find_all(player.app())), what="the location field")
    subprocess.run(["xdotool", "type", "--delay", "20", path], check=True)
    key("Return")


def shown_folder(dialog):
    """The folder the chooser shows: the pressed button of GTK's path bar."""
    return next((o.name for o in find_all(dialog, role="toggle button")
                 if o.getState().contains(pyatspi.STATE_CHECKED)), None)


# Open is GTK's chooser: it starts in the current file's folder and takes
# a typed path after Ctrl+L.
key("ctrl+o")
dialog = chooser("Open")
wait_until(lambda: shown_folder(dialog) == "here", what="Open to start in here (shows %r)" % shown_folder(dialog))


def listed(dialog):
    return {o.name for o in find_all(dialog, role="table cell")}


wait_until(lambda: {"LOUD.MP3", "Mixed.M3u", "one.mp3"} <= listed(dialog),
           what="upper-case names in the list (lists %r)" % sorted(listed(dialog)))
assert "notes.txt" not in listed(dialog), sorted(listed(dialog))
before = len(player.utterances())
type_location(two)
wait_until(lambda: not find_all(player.app(), name="Open"), what="Open to close")
player.wait_said("Tone Two")

# Add Folder is a labelled path field holding the current file's folder
# (now "there"); a typed folder and Enter add it.
player.focus()
key("ctrl+shift+o")
dialog = player.dialog("Select folder to add to playlist")
field = wait_until(lambda: next(iter(find_all(dialog, role="text")), None), what="the folder field")
assert text_of(field) == there, text_of(field)
assert "Folder:" in [n.replace("_", "") for n in labelled_by(field)], labelled_by(field)
assert find_all(dialog, role="push button", name="Browse...")
key("ctrl+a")
subprocess.run(["xdotool", "type", "--delay", "20", here], check=True)
wait_until(lambda: text_of(field) == here, what="the typed folder")
key("Return")
wait_until(lambda: not find_all(player.app(), role="dialog"), what="Add Folder to close")
wait_until(lambda: any("files loaded" in u or "Tone One" in u for u in player.utterances()[before:]),
           what="the folder to be added (said: %r)" % player.utterances()[before:])

assert player.quit() == 0
print("file dialogs: ok")
