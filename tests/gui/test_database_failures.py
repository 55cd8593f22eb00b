"""The library database held by another program, or not usable at all,
never freezes the window and is never silent: a held file is said once at
start, the keys answer at once while a station plays (and its song titles
reach the file once it is free); a damaged file is said once, M says the
bookmark cannot be kept, and the file stays byte for byte."""
import os
import sqlite3
import sys
import threading
import time

from atspi_helpers import Player, RUN, key, make_tone, set_clipboard, wait_until
from icy_station import IcyStation, radio_mp3

one = make_tone(os.path.join(RUN, "one.mp3"), 440, 60, title="Tone One")
ini = "[Speech]\nTrackChange=1\nStreamTitle=1\n"


def said_count(player, fragment):
    return sum(1 for u in player.utterances() if fragment in u)


def answer_time(player, keys, expected):
    """Seconds from the key to its answer in the speech log."""
    before = len(player.utterances())
    sent = time.time()
    key(keys)
    wait_until(lambda: any(expected in u for u in player.utterances()[before:]), timeout=20.0,
               what="%r (said: %r)" % (expected, player.utterances()[before:]))
    return time.time() - sent


# ---- Held by another program from before the start, in rollback mode (so
# that even reading it waits): the start is not held up, the keys answer
# while a station plays, and what was heard is written once it is free.
held_dir = os.path.join(RUN, "held")
os.makedirs(held_dir)
db_path = os.path.join(held_dir, "Voxtrellian.db")
other = sqlite3.connect(db_path, isolation_level=None)
other.execute("CREATE TABLE file_positions (  path TEXT PRIMARY KEY,  position REAL,  last_updated INTEGER)")
other.execute("BEGIN EXCLUSIVE")

started = time.time()
player = Player([one], ini=ini, name="held/player")
player.wait_said("Tone One", timeout=30.0)
first_speech = time.time() - started
player.wait_said("The library database is in use by another program")
player.focus()

station = IcyStation(radio_mp3(os.path.join(RUN, "radio.mp3")), title="Song 0")
clip = set_clipboard(station.url)
key("ctrl+u")
player.dialog("Open URL")
key("Return")
player.wait_said("Song 0")
clip.kill()
clip.wait()
player.focus()

stop = threading.Event()


def new_titles():
    n = 0
    while not stop.wait(0.4):
        n += 1
        station.set_title("Song %d" % n)


threading.Thread(target=new_titles, daemon=True).start()
player.wait_said("Song 2")
took = [answer_time(player, "h", expected) for expected in ("Shuffle on", "Shuffle off", "Shuffle on",
                                                             "Shuffle off")]
print("first speech after %.2f s; keys answered in %s s" % (first_speech, ", ".join("%.3f" % t for t in took)))
# Each history write used to wait out a 5 s busy timeout on the window's
# thread; a second covers a loaded machine's key and log round trip.
assert max(took) < 1.0, took
assert first_speech < 4.5, first_speech
stop.set()

# Free again: the titles heard meanwhile reach the file.
other.execute("COMMIT")
other.close()
heard = set(u for u in player.utterances() if u.startswith("Song "))


def stored():
    conn = sqlite3.connect(db_path, timeout=5)
    try:
        return set(t for (t,) in conn.execute("SELECT title FROM song_history"))
    except sqlite3.OperationalError:
        return set()
    finally:
        conn.close()


wait_until(lambda: heard <= stored(), timeout=30.0, what="the song titles %r in the file (%r)" % (heard, stored()))
assert said_count(player, "in use by another program") == 1, player.utterances()
assert player.quit() == 0

# ---- A damaged file: said once at start, M says so, the file is kept.
damaged_dir = os.path.join(RUN, "damaged")
os.makedirs(damaged_dir)
damaged_path = os.path.join(damaged_dir, "Voxtrellian.db")
garbage = bytes((i * 2654435761 >> 13) & 0xFF for i in range(50000))
with open(damaged_path, "wb") as f:
    f.write(garbage)
notice = ("Cannot open the library database: it is damaged. Bookmarks, history and podcasts are "
          "unavailable; your file is kept as it is.")
player = Player([one], ini=ini, name="damaged/player")
player.wait_said("Tone One")
player.wait_said(notice)
player.focus()
answer_time(player, "m", "The library database is unavailable")
assert said_count(player, notice) == 1, player.utterances()
assert player.quit() == 0
with open(damaged_path, "rb") as f:
    assert f.read() == garbage, "the damaged file was changed"
assert sorted(os.listdir(damaged_dir)) == ["Voxtrellian.db", "player-speech.log", "player.ini"], \
    os.listdir(damaged_dir)
print("database failures: ok")
sys.exit(0)
