"""Logging out (SIGTERM), Ctrl+C (SIGINT) or a lost terminal (SIGHUP)
while a dialog or popup is open ends the player cleanly: exit code 0 and
the playlist saved."""
import os
import signal
import subprocess

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, make_tone, walk, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 30, title="Tone")


def open_dialog(name):
    return lambda p: p.dialog(name)


def open_popup(p):
    return wait_until(lambda: next((m for m in find_all(p.app(), role="menu")
                                    if m.getState().contains(pyatspi.STATE_SHOWING)), None),
                      what="the device popup")


def add_podcast_over_podcasts(p):
    """Add Podcast over the Podcasts dialog, reached from its Search page."""
    dlg = p.dialog("Podcasts")
    key("ctrl+Next")
    wait_until(lambda: any(t.getState().contains(pyatspi.STATE_SELECTED)
                           for t in find_all(dlg, role="page tab", name="Search")), what="the Search page")
    key("alt+a")
    return p.dialog("Add Podcast")


def song_history_question(p):
    """The Song History dialog's Clear question, a message box over a dialog."""
    p.dialog("Song History")
    key("alt+l")
    return wait_until(lambda: find_all(p.app(), role="alert"), what="the Clear question")


# key, what shows up, signal; the signals rotate so each is seen.
CASES = [
    (["j"], open_dialog("Jump to Time"), signal.SIGTERM),
    (["ctrl+p"], open_dialog("Playlist Manager"), signal.SIGTERM),
    (["ctrl+m"], open_dialog("Bookmarks"), signal.SIGINT),
    (["shift+1"], open_dialog("Title"), signal.SIGTERM),
    (["ctrl+u"], open_dialog("Open URL"), signal.SIGHUP),
    (["ctrl+o"], lambda p: wait_until(lambda: find_all(p.app(), name="Open"), what="the Open dialog"),
     signal.SIGTERM),
    (["ctrl+shift+o"], lambda p: wait_until(lambda: find_all(p.app(), name="Select folder to add to playlist"),
                                            what="the Add Folder dialog"), signal.SIGTERM),
    (["ctrl+r"], open_dialog("Internet Radio"), signal.SIGTERM),
    # A dialog over the radio dialog, and a file chooser over it.
    (["ctrl+r"], lambda p: (p.dialog("Internet Radio"), key("alt+a"), p.dialog("Add Radio Station")),
     signal.SIGINT),
    (["ctrl+r"], lambda p: (p.dialog("Internet Radio"), key("alt+i"),
                            wait_until(lambda: find_all(p.app(), name="Import Stations"),
                                       what="the Import dialog")), signal.SIGTERM),
    (["ctrl+shift+p"], open_dialog("Podcasts"), signal.SIGHUP),
    (["ctrl+shift+p"], add_podcast_over_podcasts, signal.SIGTERM),
    (["a"], open_popup, signal.SIGTERM),
    (["ctrl+shift+h"], open_dialog("Song History"), signal.SIGTERM),
    (["ctrl+shift+h"], song_history_question, signal.SIGTERM),
    # A message box (Help > Loaded Plugins), which GTK runs itself.
    (["alt+h", "l"], lambda p: wait_until(lambda: find_all(p.app(), role="alert"), what="the message box"),
     signal.SIGTERM),
]

for i, (keys, shown, sig) in enumerate(CASES):
    player = Player([tone], ini="[Speech]\nTrackChange=1\n[Playback]\nRememberState=1\n", name="p%d" % i)
    player.focus()
    player.wait_said("Tone")
    key(*keys)
    shown(player)
    player.proc.send_signal(sig)
    try:
        code = player.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        player.proc.kill()
        raise AssertionError("%r: still running after %s" % (keys, sig.name))
    assert code == 0, "%r: exit code %d after %s" % (keys, code, sig.name)
    assert "LastFile=" + tone in player.ini_text(), "%r: playlist not saved:\n%s" % (keys, player.ini_text())

print("quit on signal: ok")
