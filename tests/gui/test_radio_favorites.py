"""The Internet Radio dialog's Favorites page as a screen reader meets it:
a named list that has the focus, stations added through Add... and through
Ctrl+D on a playing stream, and the keys that reorder, remove, edit, copy
and play them, checked against what the player says."""
import os
import subprocess
import sys

import pyatspi

from atspi_helpers import (Player, RUN, find_all, key, make_tone, serve_folder, text_of, wait_until)

web = os.path.join(RUN, "web")
os.makedirs(web)
for name, freq in (("a.mp3", 440), ("b.mp3", 550), ("c.mp3", 660), ("live.mp3", 770)):
    make_tone(os.path.join(web, name), freq, 30, title="Tone " + name)
base = serve_folder(web)
local = make_tone(os.path.join(RUN, "local.mp3"), 330, 30, title="Local")

player = Player([local], ini="[Speech]\nTrackChange=1\nStreamTitle=1\n")
player.focus()
player.wait_said("Local")


def said_since(mark, fragment):
    """Waits for `fragment` in an utterance after the first `mark` ones."""
    wait_until(lambda: any(fragment in u for u in player.utterances()[mark:]),
               what="%r to be said (said: %r)" % (fragment, player.utterances()[mark:]))


def say(keys, fragment):
    mark = len(player.utterances())
    key(*keys)
    said_since(mark, fragment)


def radio():
    return next(iter(find_all(player.app(), role="dialog", name="Internet Radio")), None)


def the_list(dlg):
    return next(iter(find_all(dlg, role="table") + find_all(dlg, role="tree table")), None)


def rows():
    return [c.name for c in find_all(the_list(radio()), role="table cell")]


def selected():
    return [c.name for c in find_all(the_list(radio()), role="table cell")
            if c.getState().contains(pyatspi.STATE_SELECTED)]


def expect(lines, sel):
    wait_until(lambda: rows() == lines and selected() == sel,
               what="rows %r with %r selected (have %r, %r)" % (lines, sel, rows(), selected()))


def list_focused():
    wait_until(lambda: the_list(radio()).getState().contains(pyatspi.STATE_FOCUSED),
               what="the favorites list to have the focus")


def station_dialog(title):
    dlg = player.dialog(title)
    edits = find_all(dlg, role="text")
    assert len(edits) == 2, [e.name for e in edits]
    return dlg, edits


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def add_station(name, url, announced="Station added"):
    key("alt+a")
    dlg, edits = station_dialog("Add Radio Station")
    assert edits[0].getState().contains(pyatspi.STATE_FOCUSED), "the name edit has the focus"
    type_text(name)
    key("Tab")
    type_text(url)
    say(["Return"], announced)
    wait_until(lambda: not find_all(player.app(), role="dialog", name="Add Radio Station"),
               what="the Add dialog to close")


# Ctrl+D with a local file playing.
say(["ctrl+d"], "Not a stream")

# Ctrl+R: the dialog opens with the empty favorites list focused and named.
key("ctrl+r")
player.dialog("Internet Radio")
list_focused()
lst = the_list(radio())
assert lst.name == "Favorites", lst.name
assert [t.name for t in find_all(radio(), role="page tab")] == ["Favorites", "Search"], \
    [t.name for t in find_all(radio(), role="page tab")]
for b in ("Add...", "Import...", "Export...", "Close"):
    assert find_all(radio(), role="push button", name=b), b
expect([], [])

# Switching pages from inside one takes the focus along; back on the
# Favorites page it is on the list again.
key("ctrl+Next")
wait_until(lambda: any(t.getState().contains(pyatspi.STATE_SELECTED)
                       for t in find_all(radio(), role="page tab", name="Search")), what="the Search page")
key("ctrl+Prior")
list_focused()

# Add... with an empty name warns and keeps the dialog open.
key("alt+a")
dlg, edits = station_dialog("Add Radio Station")
key("Return")
alert = wait_until(lambda: next(iter(find_all(player.app(), role="alert")), None), what="the warning box")
assert any("Please enter a station name." in (o.name or "") + text_of(o) for o in find_all(alert)), \
    [(o.getRoleName(), o.name) for o in find_all(alert)]
key("Return")
wait_until(lambda: not find_all(player.app(), role="alert"), what="the warning box to close")
player.dialog("Add Radio Station")
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Add Radio Station"),
           what="the Add dialog to close")
list_focused()

# Three stations; the new one is selected where it sorted.
add_station("Bravo", base + "b.mp3")
expect(["Bravo"], ["Bravo"])
add_station("Alpha", base + "a.mp3")
expect(["Alpha", "Bravo"], ["Alpha"])
add_station("Charlie", base + "c.mp3")
expect(["Alpha", "Bravo", "Charlie"], ["Charlie"])
list_focused()

# Reordering with Ctrl and Alt, spoken; plain arrows only move the caret.
say(["ctrl+Up"], "Charlie moved below Alpha")
expect(["Alpha", "Charlie", "Bravo"], ["Charlie"])
say(["alt+Up"], "Charlie moved to top")
expect(["Charlie", "Alpha", "Bravo"], ["Charlie"])
say(["alt+Down"], "Charlie moved below Alpha")
expect(["Alpha", "Charlie", "Bravo"], ["Charlie"])
key("Down")
expect(["Alpha", "Charlie", "Bravo"], ["Bravo"])

# Ctrl+C copies the URL.
say(["ctrl+c"], "URL copied")
wait_until(lambda: subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                                  timeout=5).stdout == (base + "b.mp3").encode(),
           what="the URL on the clipboard")

# F2 edits the name, which comes selected.
key("F2")
dlg, edits = station_dialog("Edit Station")
wait_until(lambda: text_of(edits[0]) == "Bravo" and text_of(edits[1]) == base + "b.mp3",
           what="the station's name and URL in the edits")
type_text("  Beta ")
say(["Return"], "Station updated")
# The list has an order of its own now: the name keeps its place.
expect(["Alpha", "Charlie", "Beta"], ["Beta"])

# Delete removes at once; the last one removed selects the new last one.
say(["Delete"], "Station removed")
expect(["Alpha", "Charlie"], ["Charlie"])

# Enter plays the selected favorite; the dialog stays.
key("Up")
expect(["Alpha", "Charlie"], ["Alpha"])
# A stream without a title of its own is known by the station's name.
say(["Return"], "Alpha")
assert radio() is not None

# Escape closes.
key("Escape")
wait_until(lambda: radio() is None, what="the dialog to close")

# Ctrl+D on a favorite that plays, then on a stream that is none.
player.focus()
say(["ctrl+d"], "Stream already in favorites")
key("ctrl+u")
player.dialog("Open URL")
key("ctrl+a")
type_text(base + "live.mp3")
say(["Return"], "live.mp3")
key("ctrl+d")
dlg, edits = station_dialog("Add Radio Station")
assert text_of(edits[1]) == base + "live.mp3", text_of(edits[1])
assert edits[0].getState().contains(pyatspi.STATE_FOCUSED), "the name edit has the focus"
type_text("Live")
say(["Return"], "Station added")

key("ctrl+r")
player.dialog("Internet Radio")
# Added after the list was reordered: at its end.
expect(["Alpha", "Charlie", "Live"], ["Alpha"])


def choose_file(key_name, title, path):
    key(key_name)
    wait_until(lambda: find_all(player.app(), name=title), what="the %s chooser" % title)
    key("ctrl+a")
    type_text(path)
    key("Return")


# Export... adds the missing extension; Import... reads the file back.
saved = os.path.join(RUN, "favorites")
mark = len(player.utterances())
choose_file("alt+e", "Export Favorites", saved)
said_since(mark, "Exported 3 stations")
with open(saved + ".m3u", "rb") as f:
    assert f.read().startswith(b"\xef\xbb\xbf#EXTM3U\r\n#EXTINF:-1,Alpha\r\n" + (base + "a.mp3\r\n").encode())
wait_until(lambda: not find_all(player.app(), name="Export Favorites"), what="the chooser to close")
list_focused()
mark = len(player.utterances())
choose_file("alt+i", "Import Stations", saved + ".m3u")
# Every address is stored already: nothing is added twice, and that is said.
said_since(mark, "No new stations: 3 already in favorites")
expect(["Alpha", "Charlie", "Live"], ["Alpha"])
key("Escape")
wait_until(lambda: radio() is None, what="the dialog to close")

assert player.quit() == 0
print("radio favorites: ok")
sys.exit(0)
