"""The Scheduler as a screen reader user meets it: Ctrl+S opens the list of
scheduled events, named and focused; Add... opens a form whose every field
is named and reads its value, refuses an empty name and a date that does
not exist, and adds the event; Enter switches it off, Edit... changes it,
Delete removes it, each said; and an event missed while the player was
closed runs at the first check, a minute after start."""
import os
import sqlite3
import subprocess
import time

import pyatspi

from atspi_helpers import Player, RUN, find_all, has_focus, key, labelled_by, list_in, list_rows, make_tone, \
    selected_rows, text_of, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 30, title="Tone")
missed = make_tone(os.path.join(RUN, "missed.mp3"), 550, 20, title="Missed tone")
player = Player([tone])
player.focus()
player.frame()

def scheduler():
    return next(iter(find_all(player.app(), role="dialog", name="Scheduler")), None)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def said_after(mark, fragment):
    wait_until(lambda: any(fragment in u for u in player.utterances()[mark:]),
               what="%r to be said (said: %r)" % (fragment, player.utterances()[mark:]))


def expect_rows(lines, selected):
    wait_until(lambda: list_rows(scheduler()) == lines and selected_rows(scheduler()) == selected,
               what="rows %r with %r selected (have %r, %r)"
               % (lines, selected, list_rows(scheduler()), selected_rows(scheduler())))


def warning_says(text):
    alert = wait_until(lambda: next(iter(find_all(player.app(), role="alert")), None), what="the warning box")
    assert any(text in (o.name or "") + text_of(o) for o in find_all(alert)), \
        [(o.getRoleName(), o.name) for o in find_all(alert)]
    key("Return")
    wait_until(lambda: not find_all(player.app(), role="alert"), what="the warning box to close")


def called(obj, name):
    """What a screen reader names the control: its label ("Date:" for
    "&Date:"), or its own name where it has no label."""
    return name + ":" in [n.replace("_", "") for n in labelled_by(obj)] or obj.name == name


def field(dlg, role, name):
    found = [o for o in find_all(dlg, role=role) if called(o, name) and o.getState().contains(pyatspi.STATE_SHOWING)]
    assert len(found) == 1, (role, name, [(o.getRoleName(), o.name) for o in find_all(dlg)])
    return found[0]


def focused_field(dlg, role, name):
    wait_until(lambda: has_focus(field(dlg, role, name)), what="the focus on %s %r" % (role, name))


def replace_text(text):
    key("ctrl+a")
    type_text(text)


# Ctrl+S: the list, named by its label (with the keys it takes), focused.
key("ctrl+s")
dlg = player.dialog("Scheduler")
lst = list_in(dlg)
wait_until(lambda: lst.name == "Scheduled events (Enter = toggle, Delete = remove, Escape = close)",
           what="the list's name (have %r, labelled by %r)" % (lst.name, labelled_by(lst)))
wait_until(lambda: lst.getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus")
for b in ("Add...", "Edit...", "Close"):
    assert find_all(dlg, role="push button", name=b), b
assert list_rows(dlg) == [], list_rows(dlg)

# Edit with nothing to edit says so.
mark = len(player.utterances())
key("alt+e")
said_after(mark, "No schedule selected")
key("Escape")
wait_until(lambda: scheduler() is None, what="the Scheduler to close")

# A Daily event whose time passed yesterday, written while the player runs.
db = os.path.join(RUN, "Voxtrellian.db")
wait_until(lambda: os.path.exists(db), what="the database")
con = sqlite3.connect(db, timeout=10)
con.execute("INSERT INTO scheduled_events (name, action, source_type, source_path, scheduled_time, repeat_type) "
            "VALUES ('Missed', 0, 0, ?, ?, 1)", (missed, int(time.time()) - 86400 - 120))
# A row no player wrote: its time is not a date.
con.execute("INSERT INTO scheduled_events (name, action, source_type, source_path, scheduled_time) "
            "VALUES ('Junk', 0, 0, ?, -5)", (missed,))
con.commit()
con.close()

player.focus()
key("ctrl+s")
dlg = player.dialog("Scheduler")
wait_until(lambda: len(list_rows(dlg)) == 1 and list_rows(dlg)[0].startswith("[On] Missed - Play @ "),
           what="the missed event alone (have %r)" % list_rows(dlg))

# Add...: every field named; the name has the focus, the file is the one
# playing, the date and time an hour from now.
key("alt+a")
form = player.dialog("Add Scheduled Event")
name = field(form, "text", "Name")
assert has_focus(name)
assert text_of(field(form, "text", "File")) == tone, text_of(field(form, "text", "File"))
date, clock = field(form, "text", "Date"), field(form, "text", "Time")
assert len(text_of(date)) == 10 and len(text_of(clock)) == 5, (text_of(date), text_of(clock))
assert "2027-03-28" in date.description, date.description
for combo in ("Action", "Source", "Repeat", "Stop"):
    field(form, "combo box", combo)
assert field(form, "combo box", "Action").name == "Playback"  # the value, read after the label
duration = field(form, "spin button", "Duration in minutes (0 = no limit)")
assert text_of(duration) == "0", text_of(duration)
assert field(form, "check box", "Enabled").getState().contains(pyatspi.STATE_CHECKED)
for b in ("Select Audio File", "OK", "Cancel"):
    field(form, "push button", b)
# The station list shows only for a Radio source.
assert not [o for o in find_all(form, role="combo box") if called(o, "Radio") and o.getState().contains(pyatspi.STATE_SHOWING)]

# OK with an empty name, then with a 29 February that does not exist:
# each refused with the focus on the field to fix.
key("Return")
warning_says("Please enter a name.")
focused_field(form, "text", "Name")
type_text("News")
key("alt+d")
focused_field(form, "text", "Date")
replace_text("2031-02-29")
key("alt+t")
focused_field(form, "text", "Time")
replace_text("07:30")
key("Return")
warning_says("Please enter a date that exists")
focused_field(form, "text", "Date")
replace_text("2032-02-29")
key("alt+u")
focused_field(form, "spin button", "Duration in minutes (0 = no limit)")
replace_text("45")
mark = len(player.utterances())
key("Return")
said_after(mark, "Schedule added")
dlg = player.dialog("Scheduler")
added = "[On] News - Play @ 2032-02-29 07:30 (Once) [45 min]"

# The missed row is listed (it has not run yet); the junk row is not.
wait_until(lambda: len(list_rows(scheduler())) == 2, what="two rows (have %r)" % list_rows(scheduler()))
assert list_rows(scheduler())[0].startswith("[On] Missed - Play @ "), list_rows(scheduler())
assert list_rows(scheduler())[1] == added, list_rows(scheduler())
assert not any("Junk" in r for r in list_rows(scheduler()))

# Back on the list: Enter switches the chosen event off and says so.
wait_until(lambda: list_in(scheduler()).getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus")
key("End")
expect_rows(list_rows(scheduler()), [added])
mark = len(player.utterances())
key("Return")
said_after(mark, "Disabled")
off = added.replace("[On]", "[Off]")
wait_until(lambda: list_rows(scheduler())[1:] == [off], what="the row to read [Off] (have %r)" % list_rows(scheduler()))
assert selected_rows(scheduler()) == [off], selected_rows(scheduler())

# Edit...: the form comes back filled in; a new name and time.
key("alt+e")
form = player.dialog("Edit Scheduled Event")
assert text_of(field(form, "text", "Name")) == "News"
assert text_of(field(form, "text", "Date")) == "2032-02-29"
assert text_of(field(form, "text", "Time")) == "07:30"
assert not field(form, "check box", "Enabled").getState().contains(pyatspi.STATE_CHECKED)
replace_text("Evening")
key("alt+t")
focused_field(form, "text", "Time")
replace_text("19:05")
mark = len(player.utterances())
key("Return")
said_after(mark, "Schedule updated")
player.dialog("Scheduler")
edited = "[Off] Evening - Play @ 2032-02-29 19:05 (Once) [45 min]"
wait_until(lambda: list_rows(scheduler())[1:] == [edited] and selected_rows(scheduler()) == [edited],
           what="the edited row selected (have %r, %r)" % (list_rows(scheduler()), selected_rows(scheduler())))

# Delete removes it; Escape closes the window.
wait_until(lambda: list_in(scheduler()).getState().contains(pyatspi.STATE_FOCUSED), what="the list to have the focus")
mark = len(player.utterances())
key("Delete")
said_after(mark, "Schedule removed")
wait_until(lambda: len(list_rows(scheduler())) == 1, what="one row left (have %r)" % list_rows(scheduler()))
key("Escape")
wait_until(lambda: scheduler() is None, what="the Scheduler to close")

# The first check, a minute after start, runs the missed event (the junk
# row stays as it was).
player.wait_said("Scheduled event: Missed", timeout=120)
wait_until(lambda: " / 0:20, " in player.status_bar() and "Playing" in player.status_bar(),
           what="the missed tone (20 s) to play (status %r)" % player.status_bar())
con = sqlite3.connect(db, timeout=10)
(next_time, last_run), = con.execute("SELECT scheduled_time, last_run FROM scheduled_events WHERE name = 'Missed'")
(junk_run,), = con.execute("SELECT last_run FROM scheduled_events WHERE name = 'Junk'")
con.close()
assert next_time > time.time() and last_run > 0 and junk_run == 0, (next_time, last_run, junk_run)
assert player.quit() == 0
