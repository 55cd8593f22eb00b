"""Run by bench_episode_list.sh inside the GUI tests' private X server:
loads a feed of N episodes (VOX_BENCH_EPISODES) into the Podcasts window
and prints the longest stretch the GUI thread went without running its
queue, from Enter on the subscription until a second after the count was
said."""
import os
import subprocess
import sys
import time

from atspi_helpers import Player, RUN, WebServer, find_all, key, wait_until

count = int(os.environ.get("VOX_BENCH_EPISODES", "5000"))
stalls = os.path.join(RUN, "stalls.txt")
os.environ["VOX_BENCH_GUI_STALLS"] = stalls

words = "the listener hears a long description of this episode with guests and news and music".split()


def feed(base):
    items = []
    for i in range(count):
        desc = " ".join(words[(i + k) % len(words)] for k in range(60))
        items.append("<item><title>Episode %d of the long running show</title><description>%s</description>"
                     "<pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate>"
                     "<enclosure url=\"%s/ep%d.mp3\" type=\"audio/mpeg\"/></item>" % (i, desc, base, i))
    return ("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Big Show</title>%s</channel></rss>"
            % "".join(items))


body = {}


def answer(path, base):
    if path == "/search":
        return ('{"resultCount":1,"results":[{"collectionName":"Big Show","feedUrl":"%s/feed.xml"}]}' % base,
                "application/json")
    if path == "/feed.xml":
        if "feed" not in body:
            body["feed"] = feed(base)
        return body["feed"], "application/rss+xml"
    return None


server = WebServer(answer)
player = Player([], ini="[Speech]\nTrackChange=0\n[Network]\nITunesUrl=%s\n" % server.base)
player.focus()
key("ctrl+shift+p")
player.dialog("Podcasts")
key("ctrl+Next")
time.sleep(0.5)
subprocess.run(["xdotool", "type", "big"], check=True)
key("Return")
player.wait_said("1 results")
key("alt+u")
player.wait_said("Subscribed")
key("ctrl+Prior")
time.sleep(1.0)
start = time.time() * 1000
key("Return")
player.wait_said("%d episodes" % count, timeout=120)
said = time.time() * 1000
time.sleep(1.5)
end = said + 1000
player.proc.terminate()
player.proc.wait(timeout=30)
gaps = []
if os.path.exists(stalls):
    for line in open(stalls):
        parts = line.split()
        gap, at = int(parts[1]), int(parts[3])
        if at >= start and at - gap <= end:
            gaps.append(gap)
print("episodes %d: longest GUI stall %d ms, stalls over 100 ms: %d, Enter to count said %.0f ms"
      % (count, max(gaps) if gaps else 0, sum(1 for g in gaps if g > 100), said - start))
sys.exit(0)
