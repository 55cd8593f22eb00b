"""Values remembered per folder, heard as a screen reader user hears them:
the tempo set in one book comes back with its next file and not in another
book, G says whose values are in use, Shift+G resets the book, both are
items of the Listening menu with their keys, and the settings file keeps
the default tempo."""
import configparser
import os

from atspi_helpers import Player, RUN, find_all, key_binding, make_tone, wait_until

book_a = os.path.join(RUN, "Book A")
book_b = os.path.join(RUN, "Book B")
os.makedirs(book_a, exist_ok=True)
os.makedirs(book_b, exist_ok=True)
a1 = make_tone(os.path.join(book_a, "one.mp3"), 440, 60, title="Chapter One")
b1 = make_tone(os.path.join(book_b, "other.mp3"), 550, 60, title="Other Book")
a2 = make_tone(os.path.join(book_a, "two.mp3"), 660, 60, title="Chapter Two")

player = Player([a1, b1, a2], ini="[Speech]\nTrackChange=1\n[Effects]\nTempo=1\n")
player.focus()
player.wait_said("Chapter One")

# The menu items and their keys.
bar = next(iter(find_all(player.app(), role="menu bar")))
playback = next(m for m in find_all(bar, role="menu") if m.name == "Listening")
for name, binding in (("Speak Listening Settings", "G"), ("Reset Listening Settings", "Shift+G")):
    items = find_all(playback, name=name)
    assert items, "%s missing from the Listening menu" % name
    assert binding.lower() in key_binding(items[0]).lower().replace("<shift>", "shift+"), key_binding(items[0])

assert player.said_after(["g"], "settings") == "Default settings"

# Tempo up in book A.
for _ in range(4):
    if "Tempo" in player.said_after(["bracketright"], ""):
        break
assert player.said_after(["Up"], "Tempo") == "Tempo 5%"
assert player.said_after(["g"], "Settings") == "Settings of the folder Book A"

# Book B plays at the default tempo and says nothing of it.
said = player.said_after(["b"], "Other Book")
assert "Tempo" not in said, said
assert player.said_after(["g"], "settings") == "Default settings"

# Book A again: its tempo, said after the title.
said = player.said_after(["b"], "Chapter Two")
if "Tempo 5%" not in said:
    said = player.wait_said("Tempo 5%")
assert player.said_after(["shift+g"], "Default settings") == "Default settings for the folder Book A"
assert player.said_after(["g"], "settings") == "Default settings"

# Set again and quit inside the book: the file keeps the default.
assert player.said_after(["Up"], "Tempo") == "Tempo 5%"
assert player.quit() == 0
ini = configparser.ConfigParser(strict=False, interpolation=None)
ini.optionxform = str
ini.read_string(player.ini_text())
assert float(ini.get("Playback", "Tempo", fallback="0")) == 0, player.ini_text()
print("ok")
