"""Help > Test YouTube playback and Help > Clear YouTube cache, read as a
screen reader reads them.  The player's own yt-dlp copy is a stand-in
script that reports an old version; a loopback release site offers a newer
one, which the report offers to install, and answering Yes installs it."""
import hashlib
import os

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, serve_folder, text_of, wait_until, walk

OLD, NEW = "2023.03.04", "2099.01.01"


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


private = os.path.join(os.environ["XDG_DATA_HOME"], "Voxtrellian", "yt-dlp")
write(private, "#!/bin/sh\necho %s\n" % OLD, 0o755)

site = os.path.join(RUN, "site")
asset = "#!/bin/sh\necho %s\n" % NEW
write(os.path.join(site, "repos/yt-dlp/yt-dlp/releases/latest"), '{"tag_name":"%s","name":"yt-dlp"}' % NEW)
write(os.path.join(site, "yt-dlp/yt-dlp/releases/latest/download/yt-dlp"), asset)
write(os.path.join(site, "yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS"),
      "%s  yt-dlp\n" % hashlib.sha256(asset.encode()).hexdigest())
base = serve_folder(site).rstrip("/")

# The recorded tag is the feed's, so the update at start finds the copy
# current and leaves it alone: only the report's offer replaces it.
player = Player(ini="[YouTube]\nYtdlpVersion=%s\n[Network]\nGitHubApiUrl=%s\nGitHubUrl=%s\n" % (NEW, base, base))
player.focus()


def box_with(fragment):
    """The message box showing `fragment`, once it has the keyboard focus;
    with all its texts as one string."""
    def ready():
        for a in find_all(player.app(), role="alert"):
            if not a.getState().contains(pyatspi.STATE_SHOWING):
                continue
            texts = "\n".join((o.name or "") + text_of(o) for o in walk(a))
            if fragment in texts and any(o.getState().contains(pyatspi.STATE_FOCUSED) for o in walk(a)):
                return texts
        return None
    return wait_until(ready, what="a box saying %r" % fragment)


def boxes_closed():
    wait_until(lambda: not find_all(player.app(), role="alert"), what="the box to close")


key("alt+h", "t")
report = box_with("yt-dlp is working.")
for part in ["Path: " + private, "This is the player's own copy", "Version: " + OLD,
             "libmpv (for video / fallback): not available", "check the log file at:",
             "An update is available: yt-dlp %s. Install it now?" % NEW]:
    assert part in report, (part, report)
key("alt+y")
boxes_closed()
player.wait_said("yt-dlp %s is installed" % NEW)
with open(private) as f:
    assert f.read() == asset

key("alt+h", "t")
report = box_with("Version: " + NEW)
assert "An update is available" not in report, report
key("Return")
boxes_closed()

cache = os.path.join(os.environ["XDG_CACHE_HOME"], "Voxtrellian", "YouTubeCache")
write(os.path.join(cache, "yt-abc.m4a"), "a" * (3 << 19))  # 1.5 MiB
key("alt+h", "c")
question = box_with("Clear all cached YouTube audio?")
assert "1.5 MB" in question, question
key("alt+n")
boxes_closed()
assert os.path.exists(os.path.join(cache, "yt-abc.m4a"))
key("alt+h", "c")
box_with("Clear all cached YouTube audio?")
key("alt+y")
box_with("Removed 1 cached files.")
key("Return")
boxes_closed()
assert os.listdir(cache) == [], os.listdir(cache)

assert player.quit() == 0
print("youtube help: ok")
