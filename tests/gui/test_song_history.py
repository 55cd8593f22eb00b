"""Songs of an internet station as a screen reader user meets them: each new
stream title is spoken once and shown in the window title and the status
bar; the Song History dialog lists them, newest first, copies a title with
Ctrl+C, and clears the list only when the question is answered Yes."""
import os
import subprocess
import sys

import pyatspi

from atspi_helpers import (Player, RUN, find_all, key, labelled_by, list_in, list_rows, selected_rows, set_clipboard,
                           wait_until)
from icy_station import IcyStation, radio_mp3

station = IcyStation(radio_mp3(os.path.join(RUN, "radio.mp3")), title="First Artist - First Song")
player = Player([], ini="[Speech]\nTrackChange=1\nStreamTitle=1\n")
player.focus()


def window_names(pattern):
    """The titles of the visible windows whose title matches `pattern`, as
    the window manager shows them."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern, "getwindowname", "%@"],
                         capture_output=True, text=True).stdout
    return out.splitlines()


def window_titles():
    """The main window's title (with track-change speech on, its accessible
    name stays "Voxtrellian")."""
    return window_names("^Voxtrellian")


def said_count(text):
    return sum(u.split(", ").count(text) for u in player.utterances())


def shows(title):
    """Waits until the window title and the status bar show `title`."""
    wait_until(lambda: "Voxtrellian - " + title in window_titles(),
               what="the window title %r (have %r)" % (title, window_titles()))
    wait_until(lambda: player.status_bar().endswith(" | " + title),
               what="the status bar to end with %r (have %r)" % (title, player.status_bar()))


# Tune in through Open URL.
clip = set_clipboard(station.url)
key("ctrl+u")
player.dialog("Open URL")
key("Return")
player.wait_said("First Artist - First Song")
clip.kill()
clip.wait()
shows("First Artist - First Song")

# A new song: spoken once, shown.
station.set_title("Second Song")
player.wait_said("Second Song")
shows("Second Song")

# The same title again in a new block: spoken again (it is news to the
# listener), recorded once.
station.set_title("Second Song", extra="StreamUrl='again';")
wait_until(lambda: said_count("Second Song") == 2, what="the repeat to be spoken")

# A title with control characters and a byte that is not UTF-8 arrives
# cleaned: a space for the controls, U+FFFD for the byte.
station.set_title(b"Bad\x01\x02Line\r\nBreak \xff")
cleaned = "Bad Line Break \ufffd"
player.wait_said(cleaned)
shows(cleaned)
for title in ("First Artist - First Song", "Second Song", cleaned):
    assert said_count(title) == (2 if title == "Second Song" else 1), (title, player.utterances())


def dialog():
    return next(iter(find_all(player.app(), role="dialog", name="Song History")), None)


def clipboard():
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True).stdout.decode("utf-8")


# Ctrl+Shift+H: the dialog, its list focused and labelled, newest first with
# the first selected; each row is the title and the time it was heard.
key("ctrl+shift+h")
dlg = player.dialog("Song History")
lst = wait_until(lambda: list_in(dlg), what="the list")
wait_until(lambda: lst.getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus")
label = "Recent songs captured from stream metadata (Ctrl+C to copy):"
assert label in labelled_by(lst) or lst.name == label, (lst.name, labelled_by(lst))
titles = [cleaned, "Second Song", "First Artist - First Song"]
wait_until(lambda: [r.split("\t")[0] for r in list_rows(dlg)] == titles, what="the rows (have %r)" % list_rows(dlg))
for row in list_rows(dlg):
    when = row.split("\t")[1]
    assert len(when) == 19 and when[4] == "-" and when[10] == " " and when[13] == ":", row
assert selected_rows(dlg) == list_rows(dlg)[:1], selected_rows(dlg)

# Ctrl+C copies the selected title alone.
key("ctrl+c")
player.wait_said("Song copied")
wait_until(lambda: clipboard() == cleaned, what="the clipboard to hold the title (%r)" % clipboard())

# The Copy button copies the row the user moved to.
key("Down")
wait_until(lambda: selected_rows(dlg) == list_rows(dlg)[1:2], what="the second row selected")
copies = said_count("Song copied")
key("alt+c")
wait_until(lambda: said_count("Song copied") == copies + 1, what="the second copy to be spoken")
wait_until(lambda: clipboard() == "Second Song", what="the clipboard to hold the second title (%r)" % clipboard())


def question():
    return wait_until(lambda: next((a for a in find_all(player.app(), role="alert")
                                    if a.getState().contains(pyatspi.STATE_SHOWING)), None),
                      what="the question")


# Clear, answered No: nothing changes.
key("alt+l")
box = question()
# GTK names a question box "Question" to AT-SPI; its caption is the title
# the window manager shows, the same as the dialog's.
wait_until(lambda: len(window_names("^Song History$")) == 2, what="the question's caption")
assert any(o.name == "Clear all song history?" for o in find_all(box)), [o.name for o in find_all(box)]
key("alt+n")
wait_until(lambda: not find_all(player.app(), role="alert"), what="the question to close")
assert [r.split("\t")[0] for r in list_rows(dlg)] == titles, list_rows(dlg)

# Clear, answered Yes: the list is empty and keeps the focus.
key("alt+l")
question()
key("alt+y")
wait_until(lambda: not find_all(player.app(), role="alert"), what="the question to close")
wait_until(lambda: list_rows(dlg) == [], what="the list to empty (have %r)" % list_rows(dlg))
wait_until(lambda: lst.getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus again")

# Ctrl+C with nothing to copy says nothing.
copies = said_count("Song copied")
key("ctrl+c")
key("Escape")
wait_until(lambda: dialog() is None, what="the dialog to close")
assert said_count("Song copied") == copies, player.utterances()

# Reopened: still empty.
key("ctrl+shift+h")
dlg = player.dialog("Song History")
assert list_rows(dlg) == [], list_rows(dlg)
key("Escape")
wait_until(lambda: dialog() is None, what="the dialog to close again")

assert player.quit() == 0
station.close()
print("song history: ok")
sys.exit(0)
