"""Chapters as a screen reader reaches them: N says the chapter playing and
its time left, Shift+N opens the Chapters window, a labelled native list of
titles and start times where Enter jumps and Escape closes."""
import os
import subprocess

from atspi_helpers import Player, RUN, find_all, key, labelled_by, list_in, list_rows, selected_rows, wait_until

# An audiobook of 9 s in three chapters.
meta = os.path.join(RUN, "chapters.txt")
with open(meta, "w") as f:
    f.write(";FFMETADATA1\n")
    for start, end, title in ((0, 3400, "Opening"), (3400, 6000, "Middle"), (6000, 9000, "Closing")):
        f.write("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=%s\n" % (start, end, title))
book = os.path.join(RUN, "book.m4b")
subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=9", "-i", meta, "-map", "0:a", "-map_metadata", "1",
                "-map_chapters", "1", "-c:a", "aac", book], check=True)

player = Player([book], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("book")

# Paused at the start, so the times are exact.
key("c")
wait_until(lambda: "Paused" in player.status_bar(), what="status Paused")
key("Home")
assert player.said_after(["n"], "Chapter") == "Chapter 1 of 3: Opening, 0:03 left"


def closed():
    wait_until(lambda: not find_all(player.app(), role="dialog", name="Chapters"), what="Chapters to close")


key("shift+n")
dialog = player.dialog("Chapters")
chapters = wait_until(lambda: list_in(dialog), what="the chapter list")
assert "Chapters:" in [n.replace("_", "") for n in labelled_by(chapters)], labelled_by(chapters)
assert list_rows(dialog) == ["Opening, 0:00", "Middle, 0:03", "Closing, 0:06"], list_rows(dialog)
assert selected_rows(dialog) == ["Opening, 0:00"], selected_rows(dialog)
key("Down")
key("Down")
wait_until(lambda: selected_rows(dialog) == ["Closing, 0:06"], what="the last chapter selected")
assert player.said_after(["Return"], "Chapter 3") == "Chapter 3: Closing"
closed()
assert player.said_after(["n"], "of 3") == "Chapter 3 of 3: Closing, 0:03 left"

# It opens on the chapter playing; Escape leaves the position alone.
key("shift+n")
dialog = player.dialog("Chapters")
wait_until(lambda: selected_rows(dialog) == ["Closing, 0:06"], what="the chapter playing selected")
key("Escape")
closed()
assert player.said_after(["n"], "of 3") == "Chapter 3 of 3: Closing, 0:03 left"

assert player.quit() == 0
print("chapters: ok")
