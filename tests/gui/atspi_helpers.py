"""Driving the player the way a screen reader user does: keys through
xdotool, answers read from the accessible tree and the speech log."""
import functools
import http.server
import os
import subprocess
import threading
import time

import pyatspi

RUN = os.environ["VOX_GUI_RUN"]
PLAYER = os.environ["VOX_PLAYER"]


def wait_until(predicate, timeout=20.0, what="condition"):
    """Polls until the predicate gives a true value; the deadline only
    guards against a hang."""
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = predicate()
        except Exception as e:  # the tree changes under our feet
            last = None
            err = e
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def make_tone(path, freq, seconds, title=None, artist=None):
    cmd = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi",
           "-i", "sine=frequency=%d:duration=%s" % (freq, seconds), "-ac", "2", "-b:a", "128k"]
    if title:
        cmd += ["-metadata", "title=" + title]
    if artist:
        cmd += ["-metadata", "artist=" + artist]
    subprocess.run(cmd + [path], check=True)
    return path


def serve_folder(folder):
    """A loopback HTTP server for URL tests; returns its base address."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d/" % server.server_address[1]


class WebServer:
    """A loopback HTTP server standing in for a web service: `answer(path,
    base)` gives each GET's (body, content type), the body as text or
    bytes, or None for a 404; `path` is the request target without its
    query.  Every request target is kept in `requests`, in order."""

    def __init__(self, answer):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                requests.append(self.path)
                reply = answer(self.path.split("?")[0], "http://127.0.0.1:%d" % self.server.server_address[1])
                if reply is None:
                    self.send_error(404)
                    return
                body, kind = reply
                data = body.encode() if isinstance(body, str) else body
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def shutdown(self):
        self.server.shutdown()


def walk(obj):
    yield obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def has_focus(obj):
    """The object, or a part of it (a combo's button), has the focus."""
    return obj is not None and any(o.getState().contains(pyatspi.STATE_FOCUSED) for o in walk(obj))


def move_focus_to(window, target, step="Tab", tries=10):
    """Presses `step` until target() has the focus, waiting after each press
    for the focus inside window() to move."""
    def focus_now():
        return [o for o in walk(window()) if o.getState().contains(pyatspi.STATE_FOCUSED)]
    for _ in range(tries):
        if has_focus(target()):
            return
        before = focus_now()
        key(step)
        wait_until(lambda: focus_now() != before, what="the focus to move")
    assert has_focus(target()), "%r never took the focus" % target()


def find_all(root, role=None, name=None):
    out = []
    for o in walk(root):
        if role and o.getRoleName() != role:
            continue
        if name is not None and o.name != name:
            continue
        out.append(o)
    return out


def list_in(root):
    """The first list box below root (GTK shows it as a table)."""
    return next(iter(find_all(root, role="table") + find_all(root, role="tree table")), None)


def list_rows(root):
    """The item texts of the list box below root, in order."""
    return [c.name for c in find_all(list_in(root), role="table cell")]


def selected_rows(root):
    """The texts of the selected items of the list box below root."""
    return [c.name for c in find_all(list_in(root), role="table cell")
            if c.getState().contains(pyatspi.STATE_SELECTED)]


def text_of(obj):
    try:
        t = obj.queryText()
        return t.getText(0, -1)
    except NotImplementedError:
        return ""


def labelled_by(obj):
    for r in obj.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [r.getTarget(i).name for i in range(r.getNTargets())]
    return []


def popup_menus(app):
    """The showing menus that do not belong to the menu bar."""
    return [m for m in find_all(app, role="menu")
            if m.getState().contains(pyatspi.STATE_SHOWING) and m.parent.getRoleName() != "menu bar"]


def key_binding(item):
    """The key bindings of a menu item's actions, joined ("" when none)."""
    try:
        action = item.queryAction()
    except NotImplementedError:
        return ""
    return "".join(action.getKeyBinding(i) for i in range(action.nActions))


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def set_clipboard(text):
    """Puts text on the clipboard through xclip and waits until xclip owns it.

    The caller kills the returned process when done."""
    p = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(text.encode())
    p.stdin.close()
    # xclip takes the clipboard a moment after it starts.
    wait_until(lambda: subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                                      capture_output=True).stdout == text.encode(),
               what="xclip to own the clipboard")
    return p


def _libmpv_loads():
    import ctypes
    for name in ("libmpv.so.2", "libmpv.so.1", "libmpv.so"):
        try:
            ctypes.CDLL(name)
            return True
        except OSError:
            pass
    return False


# The video player can run here (what the player finds the same way).
LIBMPV = _libmpv_loads()


class Player:
    """One running player with its own settings file and speech log."""

    # The release services are never the real ones in a test: the player
    # asks them a few seconds after it starts (its own updates, yt-dlp's).
    # A test that serves them sets these keys itself.
    OFFLINE_SERVICES = {"GitHubApiUrl": "http://127.0.0.1:9", "GitHubUrl": "http://127.0.0.1:9"}

    @classmethod
    def with_offline_services(cls, text):
        missing = ["%s=%s\n" % (k, v) for k, v in cls.OFFLINE_SERVICES.items() if "\n%s=" % k not in "\n" + text]
        if not missing:
            return text
        if "[Network]\n" in text:
            return text.replace("[Network]\n", "[Network]\n" + "".join(missing), 1)
        return text + ("" if not text or text.endswith("\n") else "\n") + "[Network]\n" + "".join(missing)

    def __init__(self, files=(), ini="", name="player"):
        self.ini = os.path.join(RUN, name + ".ini")
        self.log = os.path.join(RUN, name + "-speech.log")
        if not ini and os.path.exists(self.ini):
            with open(self.ini) as f:
                ini = f.read()
        with open(self.ini, "w") as f:
            f.write(self.with_offline_services(ini))
        open(self.log, "w").close()
        self.proc = subprocess.Popen(self.command(files), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def command(self, files):
        return [PLAYER, "--settings", self.ini, "--speech-log", self.log, *files]

    def app(self):
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            if a is not None and a.name == "voxtrellian":
                return a
        return None

    def frame(self):
        return wait_until(lambda: next((f for f in find_all(self.app(), role="frame")
                                        if f.name.startswith("Voxtrellian")), None),
                          what="the main window")

    def utterances(self):
        with open(self.log, encoding="utf-8") as f:
            return [line.split("] ", 1)[1].rstrip("\n") for line in f if "] " in line]

    def wait_said(self, fragment, timeout=20.0):
        return wait_until(lambda: any(fragment in u for u in self.utterances()), timeout,
                          "the player to say %r (said: %r)" % (fragment, self.utterances()))

    def said_after(self, keys, fragment):
        """Presses the keys and waits for a new utterance containing the
        fragment; returns that utterance."""
        before = len(self.utterances())
        key(*keys)
        return wait_until(lambda: next((u for u in self.utterances()[before:] if fragment in u), None),
                          what="%r after %r (said: %r)" % (fragment, keys, self.utterances()[before:]))

    def dialog(self, name):
        """The named dialog once the window manager has given it the keyboard
        focus; keys sent before that go to the main window."""
        def ready():
            for d in find_all(self.app(), role="dialog", name=name):
                if any(o.getState().contains(pyatspi.STATE_FOCUSED) for o in walk(d)):
                    return d
            return None
        return wait_until(ready, what="the %s dialog with the focus" % name)

    def status_bar(self):
        bars = find_all(self.app(), role="status bar")
        return bars[0].name if bars else ""

    def focus(self):
        frame = self.frame()
        # Visible windows only: GTK's unmapped group leader is also called
        # "voxtrellian" (the match ignores case), and activating it waits
        # for xdotool's 15-second time-out.
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Voxtrellian",
                        "windowactivate", "--sync"],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Keys sent before the toolkit has taken the activation go nowhere.
        wait_until(lambda: frame.getState().contains(pyatspi.STATE_ACTIVE), what="the window to be active")
        return frame

    def quit(self):
        self.focus()
        key("alt+F4")
        return self.proc.wait(timeout=20)

    def ini_text(self):
        with open(self.ini, encoding="utf-8") as f:
            return f.read()


# Keys by position: X keycodes (the key's place on the keyboard, whatever
# the layout writes on it), pressed through the XTEST extension.
KEYCODE_SHIFT, KEYCODE_CTRL = 50, 37
_xlib = None


def _x():
    global _xlib
    if _xlib is None:
        import ctypes
        x11 = ctypes.CDLL("libX11.so.6")
        xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        display = x11.XOpenDisplay(None)
        assert display, "no X display"
        _xlib = (x11, xtst, display)
    return _xlib


def press_keycode(code, *modifiers):
    """Presses the key at X keycode `code` with the modifier keycodes held."""
    x11, xtst, display = _x()
    for m in modifiers:
        xtst.XTestFakeKeyEvent(display, m, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    for m in reversed(modifiers):
        xtst.XTestFakeKeyEvent(display, m, 0, 0)
    x11.XSync(display, 0)


def set_layout(name):
    """Switches the test's X server to keyboard layout `name` (us, fr, de)."""
    subprocess.run(["setxkbmap", name], check=True)
    out = subprocess.run(["setxkbmap", "-query"], capture_output=True, text=True, check=True).stdout
    assert any(line.split() == ["layout:", name] for line in out.splitlines()), out


def access_key(obj):
    """The letter of the Alt+letter access key a screen reader reports for
    `obj` (lower case), or "" when it has none.  Menu items give their
    mnemonic first ("o;<Alt>f:o;<Control>o"), other controls "<Alt>x"."""
    binding = key_binding(obj).split(";")[0]
    if binding.startswith("<Alt>"):
        binding = binding[len("<Alt>"):]
    return binding.lower() if len(binding) == 1 else ""
