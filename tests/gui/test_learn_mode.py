"""Learn mode and the Keyboard Commands window, as a screen reader user
meets them: in learn mode keys say their command and do nothing else,
Escape ends it; the window lists every command of the table, its filter
narrows the list, and Enter runs the chosen command.  Where am I and the
sleep timer speak from their keys."""
import os
import re
import time

from atspi_helpers import Player, RUN, find_all, key, labelled_by, list_rows, make_tone, text_of, wait_until

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "app", "command_table.cpp")
with open(SOURCE, encoding="utf-8") as f:
    table_rows = len(re.findall(r"^    \{Cmd", f.read(), re.M))

one = make_tone(os.path.join(RUN, "one.mp3"), 440, 60, title="Tone One", artist="Artist One")
player = Player([one], ini="[Speech]\nTrackChange=1\n[Movement]\nSeek5s=1\n")
player.focus()
player.wait_said("Artist One - Tone One")

said_after = player.said_after


# Paused at the start, so any move would show.
key("c")
wait_until(lambda: "Paused" in player.status_bar(), what="status Paused")
key("Home")
assert said_after(["ctrl+shift+e"], ":") == "0:00"

assert said_after(["k"], "Learn mode") == "Learn mode on"
assert said_after(["space"], "Space") == "Space: Play/Pause"
assert said_after(["Right"], "Right") == "Right: Seek Forward, 5 seconds"
assert said_after(["ctrl+shift+e"], "Ctrl+Shift+E") == "Ctrl+Shift+E: Speak Elapsed"
assert said_after(["w"], "W:") == "W: Where Am I"
assert said_after(["Escape"], "Learn mode") == "Learn mode off"
# Nothing ran: still paused at the start.
assert "Paused" in player.status_bar(), player.status_bar()
assert said_after(["ctrl+shift+e"], ":") == "0:00"

assert said_after(["w"], "Paused") == "Paused, Artist One - Tone One, 0:00 of 1:00, 1:00 left"
# Twice quickly: the detailed line.  The press before must be further back
# than the double press's half second, or it would pair with the first.
time.sleep(0.6)
detailed = said_after(["w", "w"], "Item")
assert detailed == "Paused, Artist One - Tone One, 0:00 of 1:00, 1:00 left, Item 1 of 1", detailed

# The sleep timer's keys.
assert said_after(["shift+s"], "Sleep timer") == "Sleep timer off"
assert said_after(["s"], "Sleep timer") == "Sleep timer: 15 minutes"
assert said_after(["shift+s"], "Sleep timer") == "Sleep timer: 15 minutes left"

# The Keyboard Commands window: a labelled filter field, then every command.
key("F1")
dialog = player.dialog("Keyboard Commands")
field = wait_until(lambda: next(iter(find_all(dialog, role="text")), None), what="the filter field")
assert any(n.replace("_", "") == "Filter:" for n in labelled_by(field)), labelled_by(field)
rows = wait_until(lambda: list_rows(dialog), what="the command rows")
assert len(rows) == table_rows, (len(rows), table_rows)
assert "Where Am I, W: Where am I: state, title, time and time left (press twice for details)" in rows, rows
key("e", "l", "a", "p", "s", "e", "d")
wait_until(lambda: text_of(field) == "elapsed", what="the filter text")
assert wait_until(lambda: list_rows(dialog) if len(list_rows(dialog)) == 1 else None,
                  what="one row for 'elapsed' (rows: %r)" % list_rows(dialog)) == [
    "Speak Elapsed, Ctrl+Shift+E: Speak the elapsed time"]
# Enter runs it once the window is gone.
assert said_after(["Return"], ":") == "0:00"
wait_until(lambda: not find_all(player.app(), role="dialog", name="Keyboard Commands"), what="the window to close")

assert player.quit() == 0
