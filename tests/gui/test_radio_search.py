"""The radio dialog's Search page as a screen reader meets it, against a
loopback server that answers like the three station directories: a search
is spoken and its results read as labels, Enter plays a result, a station
with three streams asks through a menu (Escape there is silent), a result
is added to the favorites, the country combo follows the source, and
Escape closes the dialog."""
import os
import sqlite3
import subprocess
import sys

import pyatspi

from atspi_helpers import (Player, RUN, WebServer, find_all, has_focus, key, make_tone, move_focus_to, popup_menus,
                          wait_until, walk)

tone = make_tone(os.path.join(RUN, "station.mp3"), 440, 20)
with open(tone, "rb") as f:
    audio = f.read()


def answer(path, base):
    if path == "/json/countries":
        return '[{"name":"Germany","stationcount":9},{"name":"France","stationcount":5}]', "application/json"
    if path == "/json/stations/search":
        return ('[{"name":"Jazz One","url_resolved":"%s/jazz1.mp3","country":"Germany","bitrate":128},'
                '{"name":"Jazz Two","url":"%s/jazz2.mp3","country":"","bitrate":0}]' % (base, base)), "application/json"
    if path == "/Search.ashx":
        return ('<opml version="1"><body>'
                '<outline type="link" text="More" URL="%s/Browse.ashx"/>'
                '<outline type="audio" text="Three &amp; Streams" URL="%s/Tune.ashx?id=s1" '
                'subtext="Paris" bitrate="64"/>'
                '</body></opml>' % (base, base)), "text/xml"
    if path == "/Tune.ashx":
        return "".join("%s/tune%d.mp3\n" % (base, i) for i in (1, 2, 3)), "audio/x-mpegurl"
    if path.endswith(".mp3"):
        return audio, "audio/mpeg"
    return None


server = WebServer(answer)
requests = server.requests
base = server.base

player = Player([], ini="[Speech]\nTrackChange=1\nStreamTitle=1\n[Network]\nRadioBrowserUrl=%s\nTuneInUrl=%s\nIHeartRadioUrl=%s\n"
                % (base, base, base))
player.focus()


def dialog():
    return next(iter(find_all(player.app(), role="dialog", name="Internet Radio")), None)


def showing(obj):
    return obj.getState().contains(pyatspi.STATE_SHOWING)


def named(role, name):
    return next(iter(find_all(dialog(), role=role, name=name)), None)


def results():
    lst = named("table", "Stations")
    return [c.name for c in find_all(lst, role="table cell")] if lst else []


def focused(role, name):
    """The control, or a part of it (a combo's button), has the focus."""
    return has_focus(named(role, name))


def back_to(role, name):
    """Shift+Tab until the control has the focus."""
    move_focus_to(dialog, lambda: named(role, name), "shift+Tab", 8)


def to_source():
    """From the search edit, Shift+Tab puts the focus on the source combo
    (its inner button, which reports no focus of its own)."""
    back_to("text", "Search stations")
    key("shift+Tab")
    wait_until(lambda: not [o for o in walk(dialog()) if o.getState().contains(pyatspi.STATE_FOCUSED)],
               what="the focus to leave the search edit")


def said_since(n):
    return player.utterances()[n:]


def open_search_page():
    """Ctrl+R opens the dialog on its Favorites page; Ctrl+PageDown turns
    to the Search page, whose search edit then has the focus."""
    key("ctrl+r")
    found = player.dialog("Internet Radio")
    wait_until(lambda: find_all(dialog(), role="page tab", name="Search"), what="the Search tab")
    # The key only counts once the dialog holds the focus (its list).
    wait_until(lambda: [o for o in walk(dialog()) if o.getState().contains(pyatspi.STATE_FOCUSED)],
               what="the focus in the dialog")
    key("ctrl+Next")
    wait_until(lambda: any(t.getState().contains(pyatspi.STATE_SELECTED)
                           for t in find_all(dialog(), role="page tab", name="Search")), what="the Search page")
    return found


dlg = open_search_page()

# Every control is named for the screen reader.
for role, name in (("combo box", "Source"), ("text", "Search stations"), ("combo box", "Country"), ("table", "Stations")):
    wait_until(lambda: named(role, name), what="a %s named %r" % (role, name))
wait_until(lambda: showing(named("combo box", "Country")), what="the country combo to show for Radio Browser")
wait_until(lambda: "/json/countries?hidebroken=true&order=stationcount&reverse=true" in requests,
           what="the country list request")

# Radio Browser: search, hear the count, read the labels.
wait_until(lambda: focused("text", "Search stations"), what="the search edit to have the focus")
subprocess.run(["xdotool", "type", "jazz"], check=True)
n = len(player.utterances())
key("Return")
wait_until(lambda: "Found 2 stations" in said_since(n), what="'Found 2 stations' (said %r)" % said_since(n))
assert "Searching" in said_since(n), said_since(n)
assert any(r.startswith("/json/stations/search?limit=100&hidebroken=true&name=jazz") for r in requests), requests
wait_until(lambda: results() == ["Jazz One (Germany) [128k]", "Jazz Two"], what="the labels (have %r)" % results())
wait_until(lambda: focused("table", "Stations"), what="the results list to have the focus")

# Enter plays the selected result.
key("Return")
wait_until(lambda: "/jazz1.mp3" in requests, what="the stream to be requested")
player.wait_said("Jazz One")

# Add to Favorites.
n = len(player.utterances())
key("alt+f")
wait_until(lambda: "Added to favorites" in said_since(n), what="'Added to favorites' (said %r)" % said_since(n))

# TuneIn: the country controls hide; a station with three streams asks.
to_source()
key("Down")
wait_until(lambda: not showing(named("combo box", "Country")), what="the country combo to hide for TuneIn")
key("Tab")
wait_until(lambda: focused("text", "Search stations"), what="the search edit to have the focus")
n = len(player.utterances())
key("Return")
wait_until(lambda: "Found 1 station" in said_since(n), what="'Found 1 station' (said %r)" % said_since(n))
wait_until(lambda: results() == ["Three & Streams (Paris) [64k]"], what="the TuneIn label (have %r)" % results())
assert any(r == "/Search.ashx?query=jazz" for r in requests), requests


def menu_items():
    for menu in popup_menus(player.app()):
        items = [o for o in find_all(menu) if o.getRoleName() == "menu item"]
        if items:
            return items
    return None


wait_until(lambda: focused("table", "Stations"), what="the results list to have the focus")
played = len([r for r in requests if r.startswith("/tune")])
n = len(player.utterances())
key("Return")
items = wait_until(menu_items, what="the stream menu")
assert [i.name for i in items] == ["Stream 1", "Stream 2", "Stream 3"], [i.name for i in items]
wait_until(lambda: items[0].getState().contains(pyatspi.STATE_SELECTED)
           or items[0].getState().contains(pyatspi.STATE_FOCUSED), what="the first stream to be highlighted")
key("Escape")
wait_until(lambda: not menu_items(), what="the menu to close")
# Ctrl+C and Escape in the menu: told that there is no URL.  Only that is
# heard: the Escape before said nothing and played nothing.
key("ctrl+c")
wait_until(menu_items, what="the stream menu again")
key("Escape")
wait_until(lambda: "Could not get stream URL" in said_since(n), what="'Could not get stream URL'")
assert said_since(n) == ["Could not get stream URL"], said_since(n)
assert len([r for r in requests if r.startswith("/tune")]) == played, requests

# Back to Radio Browser: the country combo shows again.
to_source()
key("Up")
wait_until(lambda: showing(named("combo box", "Country")), what="the country combo to show again")

# Escape in the results list closes the dialog.
key("alt+t")
wait_until(lambda: focused("table", "Stations"), what="the results list to have the focus")
key("Escape")
wait_until(lambda: dialog() is None, what="the dialog to close")

# Opened again: the countries are there at once, with no second request.
player.focus()
open_search_page()
country_items = [i.name for i in find_all(named("combo box", "Country"), role="menu item")]
assert country_items == ["(Any)", "Germany", "France"], country_items
assert len([r for r in requests if r.startswith("/json/countries")]) == 1, requests

# Told to quit while the stream menu is open: the menu, the dialog and the
# player all end, and what was kept is saved.
wait_until(lambda: focused("text", "Search stations"), what="the search edit to have the focus")
to_source()
key("Down")
wait_until(lambda: not showing(named("combo box", "Country")), what="the country combo to hide for TuneIn")
key("Tab")
wait_until(lambda: focused("text", "Search stations"), what="the search edit to have the focus")
subprocess.run(["xdotool", "type", "jazz"], check=True)
key("Return")
wait_until(lambda: results() == ["Three & Streams (Paris) [64k]"], what="the TuneIn label (have %r)" % results())
wait_until(lambda: focused("table", "Stations"), what="the results list to have the focus")
key("Return")
wait_until(menu_items, what="the stream menu")
player.proc.terminate()
assert player.proc.wait(timeout=20) == 0
with sqlite3.connect(os.path.join(RUN, "Voxtrellian.db")) as db:
    favorites = db.execute("SELECT name, url FROM radio_favorites").fetchall()
assert favorites == [("Jazz One", base + "/jazz1.mp3")], favorites
server.shutdown()
print("radio search: ok")
sys.exit(0)
