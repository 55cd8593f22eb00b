"""A feed of thousands of episodes fills the Podcasts window's list a
block at a time: the first rows are there at once with the first one
selected, and in the end every episode is in the list, in order, once."""
import subprocess
import sys

import pyatspi

from atspi_helpers import Player, WebServer, find_all, key, wait_until

COUNT = 2500


def feed(base):
    items = "".join("<item><title>Episode %d</title><enclosure url=\"%s/ep%d.mp3\" type=\"audio/mpeg\"/></item>"
                    % (i, base, i) for i in range(COUNT))
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Big Show</title>%s</channel></rss>" % items


def answer(path, base):
    if path.startswith("/search"):
        return ('{"resultCount":1,"results":[{"collectionName":"Big Show","feedUrl":"%s/feed.xml"}]}' % base,
                "application/json")
    if path == "/feed.xml":
        return feed(base), "application/rss+xml"
    return None


server = WebServer(answer)
player = Player([], ini="[Speech]\nTrackChange=0\n[Network]\nITunesUrl=%s\n" % server.base)
player.focus()


def dialog():
    return next(iter(find_all(player.app(), role="dialog", name="Podcasts")), None)


def episodes():
    return next(iter(find_all(dialog(), role="table", name="Episodes")), None)


key("ctrl+shift+p")
player.dialog("Podcasts")
key("ctrl+Next")
wait_until(lambda: any(o.getState().contains(pyatspi.STATE_FOCUSED) for o in find_all(dialog(), role="text",
                                                                                          name="Search iTunes")),
           what="the search field")
subprocess.run(["xdotool", "type", "big"], check=True)
key("Return")
player.wait_said("1 result")
key("alt+u")
player.wait_said("Subscribed")
key("ctrl+Prior")
wait_until(lambda: any(c.name == "Big Show" and c.getState().contains(pyatspi.STATE_FOCUSED)
                       for c in find_all(dialog(), role="table cell")), what="the subscription")
key("Return")
player.wait_said("%d episodes" % COUNT)
table = wait_until(episodes, what="the episode list")
wait_until(lambda: table.queryTable().nRows == COUNT, what="all %d rows (now %d)" % (COUNT, table.queryTable().nRows))
cells = table.queryTable()
# Every row begins with its state: none of them heard yet.
assert cells.getAccessibleAt(0, 0).name == "New, Episode 0", cells.getAccessibleAt(0, 0).name
assert cells.getAccessibleAt(0, 0).getState().contains(pyatspi.STATE_SELECTED), "the first row is selected"
for row in (999, 1000, COUNT - 1):
    assert cells.getAccessibleAt(row, 0).name == "New, Episode %d" % row, (row, cells.getAccessibleAt(row, 0).name)
key("Escape")
wait_until(lambda: dialog() is None, what="the dialog to close")
assert player.quit() == 0
print("episode list fill: ok")
sys.exit(0)
