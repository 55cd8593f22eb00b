"""The YouTube window as a screen reader user meets it.  Without yt-dlp,
Ctrl+Y warns and says what to install.  With a stand-in for yt-dlp (a
script printing recorded "--dump-json" lines, since the real program only
produces them online) and a loopback server answering like the Data API:
a search is spoken and its results read as rows, Load More appends the
next page, Enter on a result plays it, Download downloads it, the player's
volume keys work from the window, a search the Data API refuses falls back
to yt-dlp, Escape cancels a search that hangs rather than closing, a pasted
playlist address lists its videos, and Ctrl+Y brings the open window to
the front without clearing it."""
import os
import stat
import subprocess
import sys

import pyatspi

from atspi_helpers import Player, RUN, WebServer, access_key, find_all, labelled_by, has_focus, key, text_of, wait_until, walk

# The audio path alone: without a video player a result that yields no
# audio fails plainly (the video fallback has tests of its own).
os.environ["VOX_LIBMPV"] = "libmpv-not-here.so"

# ---- Without yt-dlp: a warning box that says what to install.

bare_bin = os.path.join(RUN, "bare-bin")
os.makedirs(bare_bin)
full_path = os.environ["PATH"]
os.environ["PATH"] = bare_bin
# The warning does not depend on a Data API key.
player = Player([], ini="[YouTube]\nApiKey=TESTKEY\n", name="without-ytdlp")
os.environ["PATH"] = full_path
player.focus()
key("ctrl+y")
alert = wait_until(lambda: find_all(player.app(), role="alert"), what="the missing yt-dlp warning")[0]
texts = [text_of(o) or o.name for o in walk(alert)]
assert any("yt-dlp was not found" in t and "yt-dlp" in t and "apt install" in t for t in texts), texts
key("Return")
wait_until(lambda: not find_all(player.app(), role="alert"), what="the warning to close")
assert not find_all(player.app(), role="dialog", name="YouTube")
assert player.quit() == 0

# ---- The stand-in yt-dlp, found as the player's private copy.

SEARCH_LINES = (
    '{"_type": "url", "id": "aaa", "title": "Song", "channel": "Band", "duration": 205.0, "duration_string": "3:25"}\n'
    '{"_type": "url", "id": "bbb", "title": "No Channel", "channel": null, "uploader": "Uploader B", "duration": 61}\n'
    'WARNING: [youtube] a line that is not JSON\n'
    '{"id": "ccc", "title": "Cut off\n'
    '{"id": "ddd", "title": "Last", "channel": "Band"}\n')
PLAYLIST_LINES = ('{"id": "p1", "title": "Track One", "channel": "Label", "duration_string": "4:00"}\n'
                  '{"id": "p2", "title": "Track Two", "channel": "Label"}\n')
args_file = os.path.join(RUN, "ytdlp-args.txt")
for name, text in (("search.jsonl", SEARCH_LINES), ("playlist.jsonl", PLAYLIST_LINES)):
    with open(os.path.join(RUN, name), "w") as f:
        f.write(text)
private = os.path.join(os.environ["XDG_DATA_HOME"], "Voxtrellian", "yt-dlp")
os.makedirs(os.path.dirname(private), exist_ok=True)
with open(private, "w") as f:
    f.write("""#!/bin/sh
for a in "$@"; do printf '%%s\\n' "$a"; done >> '%(args)s'
case "$3" in
  *slow*) exec sleep 60 ;;
  *playlist*) cat '%(run)s/playlist.jsonl' ;;
  *) cat '%(run)s/search.jsonl' ;;
esac
""" % {"args": args_file, "run": RUN})
os.chmod(private, stat.S_IRWXU)


def ytdlp_args():
    try:
        with open(args_file) as f:
            return f.read()
    except FileNotFoundError:
        return ""


# ---- The Data API: two pages for "two words"; an error answer otherwise.

def item(video_id, title, channel):
    return ('{"kind": "youtube#searchResult", "id": {"kind": "youtube#video", "videoId": "%s"}, "snippet": '
            '{"title": "%s", "description": "d", "thumbnails": {"default": {"url": "x"}}, "channelTitle": "%s"}}'
            % (video_id, title, channel))


def answer(path, base):
    target = server.requests[-1]
    if path != "/youtube/v3/search" or "&key=TESTKEY" not in target:
        return None
    if "q=two%20words" not in target:
        return '{"error": {"code": 403, "message": "quota", "errors": [{"reason": "quotaExceeded"}]}}', \
            "application/json"
    if "pageToken=NEXT" in target:
        return '{"items": [%s]}' % item("v3", "Third Song", "Band"), "application/json"
    return ('{"kind": "youtube#searchListResponse", "nextPageToken": "NEXT", "items": [%s, %s]}'
            % (item("v1", "First Song", "Band"), item("v2", "Second Song", "Other"))), "application/json"


server = WebServer(answer)
player = Player([], ini="[Network]\nYouTubeApiUrl=%s\n[YouTube]\nApiKey=TESTKEY\n" % server.base)
player.focus()


def dialog():
    return next(iter(find_all(player.app(), role="dialog", name="YouTube")), None)


def named(role, name):
    return next(iter(find_all(dialog(), role=role, name=name)), None)


def rows():
    lst = named("table", "Results")
    return [c.name for c in find_all(lst, role="table cell")] if lst else []


def enabled(role, name):
    return named(role, name).getState().contains(pyatspi.STATE_ENABLED)


def said_since(n):
    return player.utterances()[n:]


def wait_said_since(n, text):
    wait_until(lambda: text in said_since(n), what="%r (said %r)" % (text, said_since(n)))


def search(text):
    key("alt+s")
    wait_until(lambda: has_focus(named("text", "Search or paste URL")), what="the search box to have the focus")
    key("ctrl+a")
    subprocess.run(["xdotool", "type", text], check=True)
    wait_until(lambda: text_of(named("text", "Search or paste URL")) == text, what="the typed text")
    n = len(player.utterances())
    key("Return")
    return n


key("ctrl+y")
player.dialog("YouTube")

# Every control is named; the labels reach what they label; Load More
# waits for a next page; no two controls share an access key.
wait_until(lambda: has_focus(named("text", "Search or paste URL")), what="the search box to have the focus")
for role, name in (("table", "Results"), ("push button", "Load More"), ("push button", "Download"),
                   ("push button", "Close")):
    assert named(role, name), "no %s named %r" % (role, name)
assert not enabled("push button", "Load More")
letters = [access_key(o) for o in walk(dialog()) if access_key(o)]
assert len(letters) == len(set(letters)) and {"s", "l", "d"} <= set(letters), letters
assert labelled_by(named("table", "Results")) == ["Results:"], labelled_by(named("table", "Results"))

# A search through the Data API: spoken, listed, and a next page.
n = search("two words")
wait_said_since(n, "2 results")
assert said_since(n).index("Searching") < said_since(n).index("2 results"), said_since(n)
wait_until(lambda: rows() == ["First Song - Band", "Second Song - Other"], what="the rows (have %r)" % rows())
assert any("/youtube/v3/search?part=snippet&type=video&maxResults=25&q=two%20words&key=TESTKEY" == r
           for r in server.requests), server.requests
wait_until(lambda: enabled("push button", "Load More"), what="Load More to be enabled")

# Load More appends the next page; with no page after it, it is disabled.
n = len(player.utterances())
key("alt+l")
wait_said_since(n, "1 more loaded")
assert "Loading more" in said_since(n), said_since(n)
wait_until(lambda: rows() == ["First Song - Band", "Second Song - Other", "Third Song - Band"],
           what="the appended row (have %r)" % rows())
assert server.requests[-1].endswith("&pageToken=NEXT"), server.requests
wait_until(lambda: not enabled("push button", "Load More"), what="Load More to be disabled")
assert ytdlp_args() == "", ytdlp_args()

# Enter on a result plays it; the window stays.  Download downloads it.
key("alt+r")
results = lambda: named("table", "Results")
wait_until(lambda: has_focus(results()), what="the results to have the focus")
key("Down")
wait_until(lambda: any(c.getState().contains(pyatspi.STATE_SELECTED) for c in find_all(results(), role="table cell")),
           what="a row to be selected")
n = len(player.utterances())
key("Return")
wait_said_since(n, "Failed to play this video")
n = len(player.utterances())
key("alt+d")
wait_said_since(n, "Download failed")
assert dialog() is not None
# Both reached yt-dlp (the stand-in leaves no audio file, hence the
# failures): the fetch into the cache, with the video's description
# (its chapters) beside it, then the download, which keeps a file already
# there.
fetch = ["-f", "bestaudio[ext=m4a]/bestaudio[acodec=aac]/140", "--no-playlist", "--no-progress", "--no-warnings",
         "--quiet"]
cache = os.path.join(os.environ["XDG_CACHE_HOME"], "Voxtrellian", "YouTubeCache")
downloads = os.path.join(os.environ["HOME"], "Downloads", "Voxtrellian", "YouTube")
assert ytdlp_args().split("\n")[:-1] == (
    fetch + ["--write-info-json", "-o", cache + "/yt-v2.%(ext)s", "https://www.youtube.com/watch?v=v2"]
    + fetch + ["--no-overwrites", "-o", downloads + "/Second Song.%(ext)s", "https://www.youtube.com/watch?v=v2"]), \
    ytdlp_args()
open(args_file, "w").close()

# The player's keys work from the window.
n = len(player.utterances())
key("ctrl+Down")
wait_until(lambda: any(u.startswith("Volume") for u in said_since(n)), what="the volume (said %r)" % said_since(n))
wait_until(lambda: has_focus(dialog()), what="the window to keep the focus")

# Without a Data API answer the search goes to yt-dlp: one argument for
# the query; broken lines are skipped; nothing to load more.
n = search("ytdlp; $(touch pwned) song")
wait_said_since(n, "3 results")
wait_until(lambda: rows() == ["Song - Band [3:25]", "No Channel - Uploader B", "Last - Band"],
           what="the yt-dlp rows (have %r)" % rows())
assert ytdlp_args() == "--flat-playlist\n--dump-json\nytsearch25:ytdlp; $(touch pwned) song\n", ytdlp_args()
assert not enabled("push button", "Load More")
assert not os.path.exists("pwned")

# A search that hangs: Escape cancels it and the window stays.
n = search("slow")
wait_said_since(n, "Searching")
wait_until(lambda: "ytsearch25:slow" in ytdlp_args(), what="the slow search to start")
key("Escape")
wait_said_since(n, "Cancelled")
assert dialog() is not None and rows() == [], rows()
assert "No results or search failed" not in said_since(n), said_since(n)

# A pasted playlist address lists the playlist's videos.
n = search("https://www.youtube.com/watch?v=xyz&list=PLtest")
wait_said_since(n, "Playlist loaded")
wait_until(lambda: rows() == ["Track One - Label [4:00]", "Track Two - Label"], what="the playlist (have %r)" % rows())
assert ytdlp_args().endswith("--flat-playlist\n--dump-json\nhttps://www.youtube.com/playlist?list=PLtest\n"), \
    ytdlp_args()

# Ctrl+Y from the main window brings the open window back, list and all.
player.focus()
key("ctrl+y")
player.dialog("YouTube")
assert rows() == ["Track One - Label [4:00]", "Track Two - Label"], rows()
assert len(find_all(player.app(), role="dialog", name="YouTube")) == 1

# Escape with nothing running closes it; opened again, the list is empty.
key("Escape")
wait_until(lambda: dialog() is None, what="the window to close")
player.focus()
key("ctrl+y")
player.dialog("YouTube")
assert rows() == [] and not enabled("push button", "Load More"), rows()
key("Escape")
wait_until(lambda: dialog() is None, what="the window to close")

assert player.quit() == 0
server.shutdown()
print("youtube: ok")
sys.exit(0)
