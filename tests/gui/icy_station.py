"""A loopback internet radio station for window tests: an endless MP3
stream with ICY metadata blocks, whose song title the test changes while
the player listens."""
import socket
import subprocess
import threading
import time


def radio_mp3(path, seconds=3):
    """Plain MPEG audio as stations send it: 128 kbps, no ID3 tag and no
    Xing header, so the bytes can be sent round and round."""
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi",
                    "-i", "sine=frequency=440:duration=%s" % seconds, "-ac", "2", "-b:a", "128k",
                    "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def metadata_block(text):
    """One metadata block: a length byte (in 16-byte units), then the text
    padded with NULs."""
    units = (len(text) + 15) // 16
    assert units < 256, "metadata too long"
    return bytes([units]) + text + b"\0" * (units * 16 - len(text))


class IcyStation:
    """Serves the MP3 bytes with "icy-metaint" blocks every `metaint` bytes.
    The first `burst` bytes go out at once (the player buffers them before
    it starts); after that the stream is paced at its own rate, so a new
    title reaches the player within a block or two of set_title()."""

    def __init__(self, mp3, title="", name="Loopback Radio", bitrate=128, metaint=4000, burst=120000):
        self.mp3, self.name, self.bitrate, self.metaint, self.burst = mp3, name, bitrate, metaint, burst
        self._lock = threading.Lock()
        self._meta = b""
        self._stop = threading.Event()
        self.set_title(title)
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(8)
        self._listener.settimeout(0.2)
        self.url = "http://127.0.0.1:%d/stream" % self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def set_metadata(self, raw):
        """What every following metadata block says, as bytes or text."""
        with self._lock:
            self._meta = raw if isinstance(raw, bytes) else raw.encode("utf-8")

    def set_title(self, title, extra=""):
        """StreamTitle='title'; followed by `extra` (another field, so that
        the same title can arrive in a new block). `title` may be bytes."""
        if isinstance(title, str):
            title = title.encode("utf-8")
        self.set_metadata(b"StreamTitle='" + title + b"';" + extra.encode("utf-8"))

    def close(self):
        self._stop.set()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                continue
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            try:
                conn.settimeout(5.0)
                head = b""
                while b"\r\n\r\n" not in head:
                    data = conn.recv(4096)
                    if not data:
                        return
                    head += data
                conn.sendall(("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: %s\r\n"
                              "icy-br: %d\r\nicy-metaint: %d\r\n\r\n" %
                              (self.name, self.bitrate, self.metaint)).encode())
                rate = self.bitrate * 1000 / 8
                sent = 0
                offset = 0
                start = None
                while not self._stop.is_set():
                    if sent >= self.burst:
                        # Paced: wait until the bytes sent so far are due.
                        if start is None:
                            start = time.monotonic()
                        due = (sent - self.burst) / rate - (time.monotonic() - start)
                        if due > 0 and self._stop.wait(due):
                            return
                    piece = self.mp3[offset:offset + self.metaint]
                    if len(piece) < self.metaint:
                        piece += self.mp3[:self.metaint - len(piece)]
                    offset = (offset + self.metaint) % len(self.mp3)
                    with self._lock:
                        meta = self._meta
                    conn.sendall(piece + metadata_block(meta))
                    sent += self.metaint
            except OSError:
                return
