"""Menus and access keys as a screen reader user meets them: F10 opens the
File menu with its first item chosen and the window's keys rest while it
is open; no two items of one menu, and no two controls of one dialog
page, share an Alt+letter; the effect toggles show whether they are on."""
import os
import sys

import pyatspi

from atspi_helpers import (Player, RUN, access_key, find_all, key, make_tone, walk, wait_until)

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 300, title="Menu Tone")
player = Player([tone], ini="[Speech]\nTrackChange=1\n[DSPEffects]\nEcho=1\n")
player.focus()
player.wait_said("Menu Tone")
app = player.app()
bar = next(iter(find_all(app, role="menu bar")))


def selected_items():
    return [o for o in walk(bar) if o.getRoleName() in ("menu item", "check menu item", "menu")
            and o.parent.getRoleName() != "menu bar" and o.getState().contains(pyatspi.STATE_SELECTED)
            and o.getState().contains(pyatspi.STATE_SHOWING)]


def menus_closed():
    return not selected_items() and not any(m.getState().contains(pyatspi.STATE_SELECTED)
                                            for m in find_all(bar, role="menu") if m.parent == bar)


# F10, then Down: a menu item is chosen, and neither the volume nor the
# position moved (Down and Right belong to the menu now).
wait_until(lambda: "Playing" in player.status_bar(), what="the tone to play")
volume_before = player.status_bar().split(", ")[1]
said_before = len(player.utterances())
key("F10")
first = wait_until(lambda: selected_items(), what="a File menu item to be chosen after F10")
assert [o.name for o in first] == ["Open..."], [o.name for o in first]
key("Down")
wait_until(lambda: [o.name for o in selected_items()] == ["Add Folder..."], what="Down to move in the menu")
key("Right")
wait_until(lambda: any(m.name == "Playback" and m.getState().contains(pyatspi.STATE_SELECTED)
                       for m in find_all(bar, role="menu")), what="Right to move to the Playback menu")
assert player.status_bar().split(", ")[1] == volume_before, player.status_bar()
assert player.utterances()[said_before:] == [], player.utterances()[said_before:]
key("Escape")
key("Escape")
wait_until(menus_closed, what="the menus to close")

# Access keys: unique among the menu titles and within each menu.
def assert_unique(objects, where):
    seen = {}
    for o in objects:
        letter = access_key(o)
        if not letter:
            continue
        assert letter not in seen, "%s: %r and %r share Alt+%s" % (where, seen[letter], o.name, letter)
        seen[letter] = o.name


titles = [m for m in find_all(bar, role="menu") if m.parent == bar]
assert_unique(titles, "the menu bar")
for menu in find_all(bar, role="menu"):
    items = [menu.getChildAtIndex(i) for i in range(menu.childCount)]
    assert_unique([i for i in items if i is not None], "the %s menu" % menu.name)

# The effect toggles are check items showing the effect's state.
effects = next(m for m in titles if m.name == "Effects")
toggles = {o.name: o.getState().contains(pyatspi.STATE_CHECKED)
           for o in find_all(effects, role="check menu item")}
for name in ("Toggle Volume", "Toggle Pitch", "Toggle Tempo", "Toggle Rate", "Toggle Reverb", "Toggle Echo",
             "Toggle EQ", "Toggle Compressor", "Toggle Stereo Width", "Toggle Center Cancel",
             "Toggle Convolution Reverb", "Toggle 3D Audio"):
    assert name in toggles, "%r is not a check item: %r" % (name, sorted(toggles))
assert toggles["Toggle Echo"] and toggles["Toggle Volume"] and not toggles["Toggle Reverb"], toggles
key("ctrl+6")  # echo off
player.wait_said("Echo disabled")
wait_until(lambda: not next(o for o in find_all(effects, role="check menu item")
                            if o.name == "Toggle Echo").getState().contains(pyatspi.STATE_CHECKED),
           what="the Echo item to show it is off")


# Every dialog page: the controls of a page and those around the pages
# (the dialog's buttons) have unique access keys.
def check_dialog(dialog):
    tabs = find_all(dialog, role="page tab")
    common = [o for o in walk(dialog) if not any(_inside(o, t) for t in tabs)]
    pages = [list(walk(t)) for t in tabs] or [[]]
    for i, page in enumerate(pages):
        name = tabs[i].name if tabs else ""
        assert_unique(common + page, "the %s dialog%s" % (dialog.name, " page " + name if name else ""))


def _inside(obj, ancestor):
    o = obj
    while o is not None:
        if o == ancestor:
            return True
        o = o.parent
    return False


def walk_dialog(keys, name, inner=()):
    player.focus()
    key(*keys)
    dialog = player.dialog(name)
    check_dialog(dialog)
    for open_keys, inner_name in inner:
        key(*open_keys)
        check_dialog(player.dialog(inner_name))
        key("Escape")
        wait_until(lambda: not find_all(player.app(), role="dialog", name=inner_name), what="%s to close" % inner_name)
        player.dialog(name)
    key("Escape")
    wait_until(lambda: not find_all(player.app(), role="dialog", name=name), what="%s to close" % name)


walk_dialog(["ctrl+u"], "Open URL")
walk_dialog(["ctrl+shift+o"], "Select folder to add to playlist")
walk_dialog(["j"], "Jump to Time")
walk_dialog(["ctrl+p"], "Playlist Manager")
walk_dialog(["ctrl+r"], "Internet Radio", inner=[(["alt+a"], "Add Radio Station")])
walk_dialog(["ctrl+shift+p"], "Podcasts", inner=[(["ctrl+Next", "alt+a"], "Add Podcast")])
walk_dialog(["ctrl+shift+h"], "Song History")
walk_dialog(["ctrl+m"], "Bookmarks")
walk_dialog(["shift+1"], "Title")

assert player.quit() == 0
print("menus and access keys: ok")
sys.exit(0)
