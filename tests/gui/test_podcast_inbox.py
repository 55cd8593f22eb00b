"""The podcast inbox as a screen reader meets it, against a loopback feed
that gains an episode: Refresh All (Ctrl+Shift+F) says what came in one
sentence, the New Episodes window (Ctrl+Shift+N) lists it newest first
with its feed's name, its context menu is named and highlighted, Ctrl+M
marks an episode played, and the Podcasts window's rows begin with each
episode's state."""
import os
import sqlite3
import sys

import pyatspi

from atspi_helpers import Player, RUN, WebServer, find_all, has_focus, key, make_tone, popup_menus, wait_until

tone = make_tone(os.path.join(RUN, "episode.mp3"), 440, 120)
with open(tone, "rb") as f:
    audio = f.read()

items = [("Monday", "Mon, 28 Dec 2026 08:00:00 GMT", "m1")]


def feed(base):
    body = "".join('<item><title>%s</title><guid>%s</guid><pubDate>%s</pubDate>'
                   '<enclosure url="%s/%s.mp3" type="audio/mpeg"/></item>' % (t, g, d, base, g)
                   for t, d, g in items)
    return '<?xml version="1.0"?><rss><channel><title>Loopback Show</title>%s</channel></rss>' % body


def answer(path, base):
    if path == "/feed.xml":
        return feed(base), "application/rss+xml"
    if path.endswith(".mp3"):
        return audio, "audio/mpeg"
    return None


server = WebServer(answer)
requests = server.requests

# One subscription, as an earlier run left it.
db = sqlite3.connect(os.path.join(RUN, "Voxtrellian.db"))
db.execute("CREATE TABLE podcast_subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
           "feed_url TEXT NOT NULL UNIQUE, image_url TEXT, last_updated INTEGER NOT NULL)")
db.execute("INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated) VALUES (?, ?, '', 0)",
           ("Loopback Show", server.base + "/feed.xml"))
db.commit()
db.close()

downloads = os.path.join(RUN, "downloads")
os.mkdir(downloads)
player = Player([], ini="[Speech]\nTrackChange=0\n[Downloads]\nPath=%s\n" % downloads)
player.focus()


def said_since(n):
    return player.utterances()[n:]


def wait_said_since(n, text):
    """Said since n, alone or with what was queued together with it."""
    wait_until(lambda: text in ", ".join(said_since(n)), what="%r (said %r)" % (text, said_since(n)))


def rows(window, name):
    lst = next(iter(find_all(window, role="table", name=name)), None)
    return [c.name for c in find_all(lst, role="table cell")] if lst else []


# The first refresh learns the feed; after it gains an episode, the next
# one says so.
n = len(player.utterances())
key("ctrl+shift+f")
wait_said_since(n, "No new episodes")
assert ", ".join(said_since(n)).index("Refreshing podcasts") < ", ".join(said_since(n)).index("No new episodes"), \
    said_since(n)
items.insert(0, ("Tuesday", "Tue, 29 Dec 2026 08:00:00 GMT", "m2"))
n = len(player.utterances())
key("ctrl+shift+f")
wait_said_since(n, "1 new episode in Loopback Show")

# The New Episodes window: newest first, each row with its feed.
key("ctrl+shift+n")
window = player.dialog("New Episodes")
assert "Ctrl+M = mark played" in window.description, window.description
for role, name in (("table", "New episodes"), ("push button", "Play"), ("push button", "Download"),
                   ("push button", "Mark Played"), ("push button", "Refresh All"), ("push button", "Close")):
    wait_until(lambda: find_all(window, role=role, name=name), what="a %s named %r" % (role, name))
expected = ["Tuesday - Loopback Show (29 Dec 2026)", "Monday - Loopback Show (28 Dec 2026)"]
wait_until(lambda: rows(window, "New episodes") == expected, what="the new episodes (%r)" % rows(window, "New episodes"))
wait_until(lambda: has_focus(find_all(window, role="table", name="New episodes")[0]), what="the list to have the focus")

# The Menu key opens its context menu, named, its first item highlighted.
key("Menu")


def menu_items():
    for menu in popup_menus(player.app()):
        found = [o for o in find_all(menu) if o.getRoleName() == "menu item"]
        if found:
            return menu, found
    return None


menu, entries = wait_until(menu_items, what="the context menu's items")
assert menu.name == "New episodes", menu.name
assert [e.name for e in entries] == ["Play", "Download", "Mark Played", "Refresh All"], [e.name for e in entries]
wait_until(lambda: entries[0].getState().contains(pyatspi.STATE_SELECTED), what="Play to be highlighted")
key("Escape")
wait_until(lambda: not menu_items(), what="the menu to close")

# Ctrl+M: the episode is played and leaves the list.
player.dialog("New Episodes")
n = len(player.utterances())
key("ctrl+m")
wait_said_since(n, "Marked as played")
# The row that moved under the caret is said too.
wait_until(lambda: "Monday - Loopback Show (28 Dec 2026)" in ", ".join(said_since(n)), what="the row now focused")
wait_until(lambda: rows(window, "New episodes") == expected[1:], what="one episode left (%r)"
           % rows(window, "New episodes"))

# Enter plays what is left.
n = len(player.utterances())
key("Return")
wait_said_since(n, "Playing")
wait_until(lambda: "/m1.mp3" in requests, what="the episode to be fetched")
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="New Episodes"), what="the window to close")

# The Podcasts window: each row begins with its state; Ctrl+M turns a
# played one back.
player.focus()
key("ctrl+shift+p")
podcasts = player.dialog("Podcasts")
n = len(player.utterances())
key("Return")
wait_said_since(n, "2 episodes")
wait_until(lambda: rows(podcasts, "Episodes") == ["Played, Tuesday (29 Dec 2026)", "New, Monday (28 Dec 2026)"],
           what="the rows with their states (%r)" % rows(podcasts, "Episodes"))
n = len(player.utterances())
key("ctrl+m")
wait_said_since(n, "Marked as unplayed")
wait_until(lambda: rows(podcasts, "Episodes")[0] == "New, Tuesday (29 Dec 2026)", what="the row's new state (%r)"
           % rows(podcasts, "Episodes"))

# The subscription's menu leads to its auto-download settings.
key("alt+s")
wait_until(lambda: has_focus(find_all(podcasts, role="table", name="Subscriptions")[0]),
           what="the subscriptions to have the focus")
key("Menu")
menu, entries = wait_until(menu_items, what="the subscription's menu")
assert menu.name == "Subscription", menu.name
assert [e.name for e in entries] == ["Refresh", "Refresh All", "Auto-download...", "Unsubscribe"], \
    [e.name for e in entries]
wait_until(lambda: entries[0].getState().contains(pyatspi.STATE_SELECTED), what="Refresh to be highlighted")
key("Down", "Down", "Return")
options = player.dialog("Auto-download: Loopback Show")
for role, name in (("check box", "Download new episodes automatically"), ("spin button", "Keep the latest"),
                   ("check box", "Delete downloaded episodes when played"), ("push button", "OK"),
                   ("push button", "Cancel")):
    wait_until(lambda: find_all(options, role=role, name=name), what="a %s named %r" % (role, name))
wait_until(lambda: has_focus(find_all(options, role="check box", name="Download new episodes automatically")[0]),
           what="the first check box to have the focus")
key("space")
n = len(player.utterances())
key("Return")
wait_said_since(n, "Auto-download on, keep the latest 3")
# The next refresh downloads the latest episodes.
player.dialog("Podcasts")
key("ctrl+shift+f")
wait_until(lambda: sorted(os.listdir(downloads)) == ["Monday.mp3", "Tuesday.mp3"],
           what="the downloaded episodes (%r)" % os.listdir(downloads))
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Podcasts"), what="the Podcasts window to close")
assert player.quit() == 0
server.shutdown()
print("podcast inbox: ok")
sys.exit(0)
