"""What the player said, heard again and read back: with Brief verbosity a
quick run of volume keys speaks the first value and then only the last, in
few words; L says the last utterance again; L twice quickly opens the
announcement history, newest first, where Ctrl+C copies an entry and Clear
empties the list."""
import os
import subprocess

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, list_in, list_rows, make_tone, selected_rows, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 60, title="Tone", artist="Artist")
player = Player([tone], ini="[Speech]\nVerbosity=1\n")
player.focus()
wait_until(lambda: "Playing" in player.status_bar(), what="the tone to play (status %r)" % player.status_bar())


def new_utterances(before):
    return player.utterances()[before:]


# Five quick steps down from 100 %: at most two utterances, the last one the
# final value, without the word "Volume".
before = len(player.utterances())
key(*["ctrl+Down"] * 5)
wait_until(lambda: "90%" in new_utterances(before), what="the final volume (said %r)" % new_utterances(before))
run = new_utterances(before)
assert len(run) <= 2 and run[-1] == "90%", run
assert not any("Volume" in u for u in run), run

# A time key, then L: the same line again.
before = len(player.utterances())
key("ctrl+shift+e")
wait_until(lambda: len(new_utterances(before)) == 1, what="the elapsed time")
elapsed = new_utterances(before)[0]
assert ":" in elapsed, elapsed
key("l")
wait_until(lambda: new_utterances(before) == [elapsed, elapsed], what="the repeat (said %r)" % new_utterances(before))


def dialog():
    return next(iter(find_all(player.app(), role="dialog", name="Announcement History")), None)


def clipboard():
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True).stdout.decode("utf-8")


# L twice quickly: the history, its list focused, newest first, each row the
# full text and its time; the repeat itself is not an entry.
key("l", "l")
dlg = player.dialog("Announcement History")
lst = wait_until(lambda: list_in(dlg), what="the list")
wait_until(lambda: lst.getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus")
texts = [r.split("\t")[0] for r in list_rows(dlg)]
assert texts[:2] == [elapsed, "Volume 90%"], texts
assert "Volume 92%" in texts and texts.index("Volume 92%") == 2, texts
for row in list_rows(dlg):
    when = row.split("\t")[1]
    assert len(when) == 8 and when[2] == ":" and when[5] == ":", row
assert selected_rows(dlg) == list_rows(dlg)[:1], selected_rows(dlg)

# Ctrl+C copies the selected entry's text alone.
key("Down", "ctrl+c")
player.wait_said("Announcement copied")
wait_until(lambda: clipboard() == "Volume 90%", what="the clipboard to hold the entry (%r)" % clipboard())

# Clear empties the list at once and leaves the focus on it.
key("alt+l")
wait_until(lambda: list_rows(dlg) == [], what="the list to empty (have %r)" % list_rows(dlg))
wait_until(lambda: lst.getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus again")
key("Escape")
wait_until(lambda: dialog() is None, what="the dialog to close")

# Through the menu, after one more time key: that line is the one entry.
before = len(player.utterances())
key("ctrl+shift+e")
wait_until(lambda: len(new_utterances(before)) == 1, what="the elapsed time again")
key("alt+p")
wait_until(lambda: any(i.name == "Announcement History..." and i.getState().contains(pyatspi.STATE_SHOWING)
                       for i in find_all(player.app(), role="menu item")), what="the Playback menu")
key("o")
dlg = player.dialog("Announcement History")
wait_until(lambda: [r.split("\t")[0] for r in list_rows(dlg)] == new_utterances(before),
           what="the one entry (have %r)" % list_rows(dlg))
key("Escape")
wait_until(lambda: dialog() is None, what="the dialog to close again")
assert player.quit() == 0
