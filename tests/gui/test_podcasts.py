"""The Podcasts dialog as a screen reader meets it, against a loopback
server that answers like the iTunes directory and serves a feed with its
episodes: search, preview, subscribe, load the episodes, read their
descriptions while arrowing, select with the list's own keys, play,
download, export and import OPML, add a feed that does not exist, reorder
and unsubscribe."""
import os
import subprocess
import sys

import pyatspi
from gi.repository import GLib

from atspi_helpers import (Player, RUN, WebServer, find_all, has_focus, key, make_tone, move_focus_to, text_of,
                          wait_until, walk)

# Long enough not to end while the test runs (the end of the playlist
# would be said in between).
tone = make_tone(os.path.join(RUN, "episode.mp3"), 440, 120)
with open(tone, "rb") as f:
    audio = f.read()


def feed(base):
    return """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>Loopback Show</title>
<item><title><![CDATA[Tea &amp;amp; Biscuits]]></title>
<description><![CDATA[<p>First part.</p><p>Second part &amp; more.</p>]]></description>
<pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate>
<enclosure url="%(base)s/ep1.mp3" type="audio/mpeg" length="1"/></item>
<item><title>Rock &#8217;n&#x2019; Roll</title>
<description>Loud &lt;b&gt;guitars&lt;/b&gt; tonight</description>
<enclosure url='%(base)s/ep2.mp3' type="audio/mpeg"/></item>
<item><title>Quiet Night</title><description>Soft piano.</description>
<enclosure url="%(base)s/ep3.mp3" type="audio/mpeg"/></item>
</channel></rss>""" % {"base": base}


def answer(path, base):
    if path == "/search":
        # Compact, as the directory sends it: no space after the colons.
        return ('{"resultCount":2,"results":[{"wrapperType":"track","artistName":"Loop Host",'
                '"collectionName":"Loopback Show","feedUrl":"%s/feed.xml"},'
                '{"wrapperType":"track","collectionName":"Quiet Hour","feedUrl":"%s/quiet.xml"}]}'
                % (base, base)), "application/json"
    if path == "/feed.xml":
        return feed(base), "application/rss+xml"
    if path.endswith(".mp3"):
        return audio, "audio/mpeg"
    return None


server = WebServer(answer)
requests = server.requests
base = server.base
downloads = os.path.join(RUN, "downloads")
os.mkdir(downloads)

# Tracks are not announced: what the dialog says is heard alone.
player = Player([], ini="[Speech]\nTrackChange=0\n[Network]\nITunesUrl=%s\n[Downloads]\nPath=%s\n" % (base, downloads))
player.focus()


def dialog():
    return next(iter(find_all(player.app(), role="dialog", name="Podcasts")), None)


def named(role, name, root=None):
    return next(iter(find_all(root or dialog(), role=role, name=name)), None)


def rows(name):
    lst = named("table", name)
    return [c.name for c in find_all(lst, role="table cell")] if lst else []


def selected(name):
    return [c.name for c in find_all(named("table", name), role="table cell")
            if c.getState().contains(pyatspi.STATE_SELECTED)]


def caret_row(name):
    """The row the list reports as focused: where a screen reader is."""
    return [c.name for c in find_all(named("table", name), role="table cell")
            if c.getState().contains(pyatspi.STATE_FOCUSED)]


def focused(role, name):
    return has_focus(named(role, name))


def description():
    return text_of(named("text", "Description")).replace("\r\n", "\n").rstrip("\n")


def events_for(keys, until):
    """Sends the keys and collects what the list tells a screen reader
    (type, source role, detail1, the new child's name) until `until` holds
    for what arrived."""
    got = []
    kinds = ("object:active-descendant-changed", "object:selection-changed", "object:state-changed:selected")

    def listener(e):
        child = e.any_data.name if hasattr(e.any_data, "name") else None
        got.append((e.type, e.source.getRoleName(), e.detail1, child))
        if until(got):
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(listener, *kinds)
    GLib.idle_add(lambda: key(keys) and False)
    timed_out = []
    GLib.timeout_add_seconds(20, lambda: timed_out.append(1) or pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, *kinds)
    assert not timed_out, "%s: the list said only %r" % (keys, got)
    return got


def said_since(n):
    return player.utterances()[n:]


def tab_to(role, name):
    """Tab until the control has the focus."""
    move_focus_to(dialog, lambda: named(role, name), "Tab", 10)


def said_in_order(n, first, then):
    """Both were said since n, `first` before `then`."""
    said = said_since(n)
    assert first in said and then in said and said.index(first) < said.index(then), said


def wait_said_since(n, text):
    wait_until(lambda: text in said_since(n), what="%r (said %r)" % (text, said_since(n)))


def page_selected(name):
    return any(t.getState().contains(pyatspi.STATE_SELECTED) for t in find_all(dialog(), role="page tab", name=name))


# Ctrl+Shift+P opens the dialog on its Subscriptions page, every control named.
key("ctrl+shift+p")
player.dialog("Podcasts")
for role, name in (("page tab", "Subscriptions"), ("page tab", "Search"), ("table", "Subscriptions"),
                   ("table", "Episodes"), ("text", "Description"), ("text", "Downloads"),
                   ("push button", "Download"), ("push button", "Download All"),
                   ("push button", "Export OPML..."), ("push button", "Refresh"),
                   ("text", "Search iTunes"), ("table", "Results"), ("push button", "Subscribe"),
                   ("push button", "Import OPML..."), ("push button", "Add URL..."), ("push button", "Close")):
    wait_until(lambda: named(role, name), what="a %s named %r" % (role, name))
assert "Enter = load/play" in dialog().description, dialog().description
wait_until(lambda: focused("table", "Subscriptions"), what="the subscriptions list to have the focus")

# Search: Ctrl+PageDown turns to the page, the query goes out encoded.
key("ctrl+Next")
wait_until(lambda: page_selected("Search") and focused("text", "Search iTunes"), what="the Search page")
subprocess.run(["xdotool", "type", "loop show"], check=True)
n = len(player.utterances())
key("Return")
wait_said_since(n, "2 results")
said_in_order(n, "Searching", "2 results")
assert "/search?term=loop+show&media=podcast&limit=25" in requests, requests
assert rows("Results") == ["Loopback Show - Loop Host", "Quiet Hour"], rows("Results")
wait_until(lambda: focused("table", "Results"), what="the hits to have the focus")

# Enter on a hit plays its newest episode.
n = len(player.utterances())
key("Return")
wait_said_since(n, "Playing")
said_in_order(n, "Loading preview", "Playing")
wait_until(lambda: "/ep1.mp3" in requests, what="the newest episode to be fetched")
assert "/feed.xml" in requests, requests

# Subscribe, twice: the second time it is already there.
n = len(player.utterances())
key("alt+u")
wait_said_since(n, "Subscribed")
key("alt+u")
wait_said_since(n, "Already subscribed or failed")

# Back on the Subscriptions page: Enter loads the episodes into the list,
# which takes the focus, the first row's description shown.
key("ctrl+Prior")
wait_until(lambda: page_selected("Subscriptions") and focused("table", "Subscriptions"),
           what="the Subscriptions page")
assert rows("Subscriptions") == ["Loopback Show"], rows("Subscriptions")
n = len(player.utterances())
key("Return")
wait_said_since(n, "3 episodes")
said_in_order(n, "Loading episodes", "3 episodes")
# Each row begins with what was heard of it: nothing yet.
episodes = rows("Episodes")
assert episodes == ["New, Tea & Biscuits (01 Jan 2024) - First part. Second part & more.",
                    "New, Rock \u2019n\u2019 Roll - Loud guitars tonight",
                    "New, Quiet Night - Soft piano."], episodes
wait_until(lambda: focused("table", "Episodes"), what="the episode list to have the focus")
assert selected("Episodes") == [episodes[0]], selected("Episodes")
wait_until(lambda: description() == "First part.\n\nSecond part & more.", what="the first description (%r)"
           % description())
box = named("text", "Description").queryText()
assert box.caretOffset == 0, box.caretOffset

# Arrowing: the description follows; Ctrl+Down moves only the caret, and
# the screen reader is told where it is; Ctrl+Space selects that row too,
# and that is told as well.
key("Down")
wait_until(lambda: description() == "Loud guitars tonight", what="the second description (%r)" % description())
assert selected("Episodes") == [episodes[1]], selected("Episodes")
events_for("ctrl+Down", lambda got: ("object:active-descendant-changed", "table", 3, episodes[2]) in got)
wait_until(lambda: description() == "Soft piano.", what="the third description (%r)" % description())
wait_until(lambda: caret_row("Episodes") == [episodes[2]], what="the caret on the third row (%r)"
           % caret_row("Episodes"))
assert selected("Episodes") == [episodes[1]], selected("Episodes")
events_for("ctrl+space", lambda got: ("object:state-changed:selected", "table cell", 1, None) in got
           and any(e[0] == "object:selection-changed" for e in got))
wait_until(lambda: selected("Episodes") == episodes[1:], what="two rows selected (%r)" % selected("Episodes"))
assert description() == "Soft piano.", description()

# Enter plays the two selected episodes, in list order.
n = len(player.utterances())
key("Return")
wait_said_since(n, "Playing 2 episodes")
wait_until(lambda: "/ep2.mp3" in requests, what="the first selected episode to be fetched")

# Download: the two files land in the downloads folder, and the batch's
# end is said once.
n = len(player.utterances())
key("alt+d")
wait_said_since(n, "Downloading 2 episodes")
wait_said_since(n, "2 downloads complete")
wait_until(lambda: sorted(os.listdir(downloads)) == ["Quiet Night.mp3", "Rock \u2019n\u2019 Roll.mp3"],
           what="the downloaded files (%r)" % os.listdir(downloads))
assert said_since(n).count("2 downloads complete") == 1, said_since(n)
with open(os.path.join(downloads, "Quiet Night.mp3"), "rb") as f:
    assert f.read() == audio
wait_until(lambda: text_of(named("text", "Downloads")), what="the downloads status")

# A double-click plays the episode clicked on, alone.
cell = next(c for c in find_all(named("table", "Episodes"), role="table cell") if c.name == episodes[0])
box = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
fetched = requests.count("/ep1.mp3")
n = len(player.utterances())
subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                "click", "--repeat", "2", "--delay", "80", "1"], check=True)
wait_said_since(n, "Playing")
wait_until(lambda: requests.count("/ep1.mp3") > fetched, what="the clicked episode to be fetched")
assert "Playing 2 episodes" not in said_since(n), said_since(n)

# Export OPML (by Tab: Alt+E goes to the episode list first),
# then the file imported again: its one feed is there already.
opml = os.path.join(RUN, "subscriptions.opml")
tab_to("push button", "Export OPML...")
key("space")
chooser = wait_until(lambda: next((d for d in find_all(player.app(), name="Export OPML")
                                   if d.getRoleName() in ("file chooser", "dialog")), None), what="the Export dialog")
wait_until(lambda: any(o.getRoleName() == "text" and text_of(o) == "podcasts.opml" for o in walk(chooser)),
           what="the proposed name")
n = len(player.utterances())
key("ctrl+a")
subprocess.run(["xdotool", "type", "--delay", "20", opml], check=True)
key("Return")
wait_said_since(n, "Exported 1 subscription")
with open(opml, encoding="utf-8-sig") as f:
    assert 'text="Loopback Show" xmlUrl="%s/feed.xml"' % base in f.read()

key("ctrl+Next")
wait_until(lambda: page_selected("Search"), what="the Search page")
key("alt+i")
wait_until(lambda: any(d.getRoleName() in ("file chooser", "dialog") for d in find_all(player.app(), name="Import OPML")),
           what="the Import dialog")
key("ctrl+l")
wait_until(lambda: any(o.getRoleName() == "text" and o.getState().contains(pyatspi.STATE_FOCUSED)
                       for o in find_all(player.app())), what="the location field")
n = len(player.utterances())
subprocess.run(["xdotool", "type", "--delay", "20", opml], check=True)
key("Return")
wait_said_since(n, "Imported 0 feeds, 1 skipped")
said_in_order(n, "Importing feeds", "Imported 0 feeds, 1 skipped")

# Add URL: an empty URL is refused with a warning, the dialog stays; a
# feed that is not there is reported in a window of its own.
player.dialog("Podcasts")
key("alt+a")
add = player.dialog("Add Podcast")
for role, name in (("text", "Feed URL"), ("text", "Username"), ("password text", "Password")):
    wait_until(lambda: named(role, name, add), what="a %s named %r" % (role, name))
key("Return")
alert = wait_until(lambda: find_all(player.app(), role="alert"), what="the empty URL warning")[0]
assert any("Please enter a feed URL." in text_of(o) or o.name == "Please enter a feed URL." for o in walk(alert))
key("Return")
wait_until(lambda: not find_all(player.app(), role="alert"), what="the warning to close")
player.dialog("Add Podcast")
subprocess.run(["xdotool", "type", "  %s/missing.xml " % base], check=True)
n = len(player.utterances())
key("Return")
report_window = player.dialog("Podcast Fetch Failed")
wait_said_since(n, "Failed to fetch feed")
said_in_order(n, "Fetching feed", "Failed to fetch feed")
report = text_of(named("text", "Podcast Fetch Failed", report_window))
assert "%s/missing.xml" % base in report and "HTTP status: 404" in report, report
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Podcast Fetch Failed"), what="the report to close")
assert rows("Subscriptions") == ["Loopback Show"], rows("Subscriptions")

# A second subscription from the hits; in the subscriptions, Ctrl+Up moves
# it to the top, Delete asks before it unsubscribes (No keeps it, quietly).
player.dialog("Podcasts")
tab_to("table", "Results")
key("Down")
wait_until(lambda: selected("Results") == ["Quiet Hour"], what="the second hit")
n = len(player.utterances())
key("alt+u")
wait_said_since(n, "Subscribed")
key("ctrl+Prior")
wait_until(lambda: page_selected("Subscriptions") and focused("table", "Subscriptions"),
           what="the Subscriptions page")
assert rows("Subscriptions") == ["Loopback Show", "Quiet Hour"], rows("Subscriptions")
assert selected("Subscriptions") == ["Quiet Hour"], selected("Subscriptions")
n = len(player.utterances())
key("ctrl+Up")
wait_said_since(n, "Quiet Hour moved to top")
wait_until(lambda: rows("Subscriptions") == ["Quiet Hour", "Loopback Show"], what="the new order (%r)"
           % rows("Subscriptions"))


def question():
    """The question box, once it holds the keyboard focus."""
    return wait_until(lambda: next((a for a in find_all(player.app(), role="alert")
                                    if a.getState().contains(pyatspi.STATE_SHOWING)
                                    and any(o.getState().contains(pyatspi.STATE_FOCUSED) for o in walk(a))), None),
                      what="the question")


n = len(player.utterances())
key("Delete")
box = question()
assert any(o.name == 'Unsubscribe from "Quiet Hour"?' for o in find_all(box)), [o.name for o in find_all(box)]
key("alt+n")
wait_until(lambda: not find_all(player.app(), role="alert"), what="the question to close")
assert rows("Subscriptions") == ["Quiet Hour", "Loopback Show"], rows("Subscriptions")
key("Delete")
question()
key("alt+y")
# Said in one breath: what happened, and the row now under the caret.
wait_said_since(n, "Unsubscribed, Loopback Show")
wait_until(lambda: rows("Subscriptions") == ["Loopback Show"], what="one subscription left (%r)"
           % rows("Subscriptions"))
assert "Quiet Hour moved to top" not in said_since(n), said_since(n)

# Escape closes the dialog.
player.dialog("Podcasts")
key("Escape")
wait_until(lambda: dialog() is None, what="the dialog to close")
assert player.quit() == 0
server.shutdown()
print("podcasts: ok")
sys.exit(0)
