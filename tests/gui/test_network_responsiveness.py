"""A station that trickles its headers must not freeze the player: after
Open URL the keys still answer at once, and logout (SIGTERM) still ends
the player with its state saved."""
import os
import socket
import sys
import threading
import time

from atspi_helpers import Player, RUN, find_all, key, make_tone, set_clipboard, wait_until

stop = threading.Event()


def trickle(conn):
    """Reads the request, then sends the status line one byte a second."""
    with conn:
        conn.settimeout(1.0)
        try:
            conn.recv(65536)
        except OSError:
            return
        for byte in b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n":
            if stop.wait(1.0):
                return
            try:
                conn.sendall(bytes([byte]))
            except OSError:
                return


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
listener.settimeout(0.2)


def serve():
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except OSError:
            continue
        threading.Thread(target=trickle, args=(conn,), daemon=True).start()


threading.Thread(target=serve, daemon=True).start()
url = "http://127.0.0.1:%d/slow.mp3" % listener.getsockname()[1]

one = make_tone(os.path.join(RUN, "one.mp3"), 440, 30, title="Tone One")
player = Player([one], ini="[Speech]\nTrackChange=1\n[Playback]\nRememberState=1\n")
player.focus()
player.wait_said("Tone One")

clip = set_clipboard(url)
key("ctrl+u")
player.dialog("Open URL")
key("Return")
wait_until(lambda: not find_all(player.app(), role="dialog", name="Open URL"), what="the dialog to close")
clip.kill()
clip.wait()
player.focus()

# The connect is under way; every key below must be heard within a second.
for expected in ("Shuffle on", "Shuffle off", "Repeat track"):
    before = len(player.utterances())
    sent = time.time()
    key("e" if expected.startswith("Repeat") else "h")
    wait_until(lambda: expected in player.utterances()[before:], timeout=10.0,
               what="%r (said: %r)" % (expected, player.utterances()))
    took = time.time() - sent
    assert took < 1.0, "%r took %.2f s" % (expected, took)

# Logout while the server is still trickling: the player ends and saves.
player.proc.terminate()
assert player.proc.wait(timeout=10) == 0
ini = player.ini_text()
assert "TrackCount=1" in ini and url in ini, ini
stop.set()
print("network responsiveness: ok")
sys.exit(0)
