"""Help > Check for Updates as a screen reader user meets it: the question
box, then "Downloading Update" with a progress bar (Tab reaches it, and its
percentage is read there) and a status text that can be read at any time,
and Escape, which cancels the download and leaves no file behind."""
import glob
import hashlib
import http.server
import os
import re
import threading

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, wait_until

ARCHIVE = "Voxtrellian-9.9.9-linux-x86_64.tar.gz"
BODY = os.urandom(1024 * 1024)  # what the server says it sends
SENT = len(BODY) // 2            # and sends, before it stalls
release_gone = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        if self.path == "/repos/kestrelwoodhouse/Voxtrellian/releases":
            data = ('[{"tag_name":"v9.9.9","body":"Notes","assets":['
                    '{"name":"%s","browser_download_url":"%s/dl/%s"},'
                    '{"name":"SHA256SUMS","browser_download_url":"%s/dl/SHA256SUMS"}]}]'
                    % (ARCHIVE, base, ARCHIVE, base)).encode()
        elif self.path == "/dl/SHA256SUMS":
            data = ("%s  %s\n" % (hashlib.sha256(BODY).hexdigest(), ARCHIVE)).encode()
        elif self.path == "/dl/" + ARCHIVE:
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY[:SENT])
            self.wfile.flush()
            release_gone.wait(60)  # stalls until the test ends
            return
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()

# Downloads go to the temporary folder: a private one, to see what stays.
tmp = os.path.join(RUN, "tmp")
os.makedirs(tmp)
os.environ["TMPDIR"] = tmp
player = Player([], ini="[Playback]\nCheckForUpdates=0\n[Network]\nGitHubApiUrl=http://127.0.0.1:%d\n"
                % server.server_address[1])
player.focus()

key("alt+h")
key("u")


def question_box():
    for b in find_all(player.app(), role="alert"):
        if any("Latest version: 9.9.9" in o.name for o in find_all(b, role="label")):
            return b
    return None


box = wait_until(question_box, what="the Update Available question")
player.wait_said("Update available. 9.9.9")
yes = wait_until(lambda: next((b for b in find_all(box, role="push button")
                               if b.getState().contains(pyatspi.STATE_FOCUSED)), None),
                 what="a focused button in the box")
assert yes.name.replace("_", "") == "Yes", yes.name
key("Return")

dialog = player.dialog("Downloading Update")
bars = find_all(dialog, role="progress bar")
assert len(bars) == 1, bars
bar = bars[0]
assert bar.name == "Download progress", bar.name


def status_text():
    for label in find_all(dialog, role="label"):
        if label.name.startswith("Downloading:"):
            return label.name
    return None


def bar_percent():
    """The bar's value as a screen reader reads it (GTK gives a fraction
    of its maximum)."""
    v = bar.queryValue()
    return round(100 * v.currentValue / v.maximumValue) if v.maximumValue else None


# Half of the file has come: the bar and the text say 50 %, read on request.
wait_until(lambda: status_text() == "Downloading: 0.5 MB / 1.0 MB (50%)", what="the status text (%r)" % status_text())
wait_until(lambda: bar_percent() == 50, what="the bar at 50%% (at %r)" % bar_percent())
cancel = [b for b in find_all(dialog, role="push button") if b.getState().contains(pyatspi.STATE_FOCUSED)]
assert [b.name for b in cancel] == ["Cancel"], [b.name for b in cancel]
assert len(glob.glob(os.path.join(tmp, "Voxtrellian-update-*"))) == 1
# Tab reaches the bar, where its value is read; Tab again goes back.
key("Tab")
wait_until(lambda: bar.getState().contains(pyatspi.STATE_FOCUSED), what="the bar to take the focus")
key("Tab")
wait_until(lambda: cancel[0].getState().contains(pyatspi.STATE_FOCUSED), what="Cancel to take the focus back")

# Escape cancels: the window goes, and so does the partial file.
key("Escape")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Downloading Update"), what="the dialog to close")
wait_until(lambda: not glob.glob(os.path.join(tmp, "Voxtrellian-update-*")),
           what="the partial download to be removed (%r)" % os.listdir(tmp))
wait_until(lambda: player.frame().getState().contains(pyatspi.STATE_ACTIVE), what="the main window back")

release_gone.set()
assert player.quit() == 0
server.shutdown()
print("ok")
