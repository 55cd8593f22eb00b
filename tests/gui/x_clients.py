"""Small X clients for the desktop tests, on libX11 through ctypes:

  x_clients.py other NAME KEY   a program of its own: a mapped window named
                                NAME that holds the global key Ctrl+Alt+KEY
  x_clients.py tray             a notification area (the freedesktop system
                                tray): it takes the icons that ask to dock
                                into a 48x48 window at the screen's top left

Each prints "ready" once it is set up, then serves X events until killed."""
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
VP, UL = ctypes.c_void_p, ctypes.c_ulong
x11.XOpenDisplay.restype = VP
x11.XDefaultRootWindow.argtypes = [VP]
x11.XDefaultRootWindow.restype = UL
x11.XCreateSimpleWindow.argtypes = [VP, UL, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                    ctypes.c_uint, UL, UL]
x11.XCreateSimpleWindow.restype = UL
x11.XMapRaised.argtypes = [VP, UL]
x11.XMapWindow.argtypes = [VP, UL]
x11.XStoreName.argtypes = [VP, UL, ctypes.c_char_p]
x11.XInternAtom.argtypes = [VP, ctypes.c_char_p, ctypes.c_int]
x11.XInternAtom.restype = UL
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = UL
x11.XKeysymToKeycode.argtypes = [VP, UL]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XGrabKey.argtypes = [VP, ctypes.c_int, ctypes.c_uint, UL, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [VP, ctypes.c_int]
x11.XFlush.argtypes = [VP]
x11.XNextEvent.argtypes = [VP, VP]
x11.XSetSelectionOwner.argtypes = [VP, UL, UL, UL]
x11.XSendEvent.argtypes = [VP, UL, ctypes.c_int, ctypes.c_long, VP]
x11.XReparentWindow.argtypes = [VP, UL, UL, ctypes.c_int, ctypes.c_int]
x11.XResizeWindow.argtypes = [VP, UL, ctypes.c_uint, ctypes.c_uint]
x11.XSelectInput.argtypes = [VP, UL, ctypes.c_long]


class SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", UL), ("background_pixel", UL), ("border_pixmap", UL),
                ("border_pixel", UL), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", UL), ("backing_pixel", UL),
                ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", UL), ("cursor", UL)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", UL), ("send_event", ctypes.c_int), ("display", VP),
                ("window", UL), ("message_type", UL), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


x11.XChangeWindowAttributes.argtypes = [VP, UL, UL, ctypes.POINTER(SetWindowAttributes)]

KEY_PRESS, CLIENT_MESSAGE = 2, 33
CONTROL, MOD1 = 1 << 2, 1 << 3
CW_OVERRIDE_REDIRECT = 1 << 9
STRUCTURE_NOTIFY = 1 << 17

display = x11.XOpenDisplay(None)
assert display, "no X display"
root = x11.XDefaultRootWindow(display)


def window(name, x, y, w, h, override=False):
    win = x11.XCreateSimpleWindow(display, root, x, y, w, h, 0, 0, 0xFFFFFF)
    if override:
        attrs = SetWindowAttributes(override_redirect=1)
        x11.XChangeWindowAttributes(display, win, CW_OVERRIDE_REDIRECT, ctypes.byref(attrs))
    x11.XStoreName(display, win, name.encode())
    x11.XMapRaised(display, win)
    return win


def client_message(to, message_type, data, mask=0):
    ev = ClientMessage(type=CLIENT_MESSAGE, window=to, message_type=message_type, format=32)
    for i, v in enumerate(data):
        ev.data[i] = v
    buf = ctypes.create_string_buffer(192)
    ctypes.memmove(buf, ctypes.byref(ev), ctypes.sizeof(ev))
    x11.XSendEvent(display, to, 0, mask, buf)


def serve(on_event=None):
    buf = ctypes.create_string_buffer(192)
    while True:
        x11.XNextEvent(display, buf)
        if on_event:
            on_event(buf)


def other(name, key):
    window(name, 600, 400, 200, 100)
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(key.encode()))
    x11.XGrabKey(display, code, CONTROL | MOD1, root, 0, 1, 1)
    x11.XSync(display, 0)
    print("ready", flush=True)
    serve()


def tray():
    tray_win = window("Notification area", 0, 0, 48, 48, override=True)
    selection = x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)
    opcode = x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_OPCODE", 0)
    xembed = x11.XInternAtom(display, b"_XEMBED", 0)
    manager = x11.XInternAtom(display, b"MANAGER", 0)
    x11.XSetSelectionOwner(display, selection, tray_win, 0)
    # Icons already waiting for a tray learn of this one.
    client_message(root, manager, [0, selection, tray_win, 0, 0], STRUCTURE_NOTIFY)
    x11.XSync(display, 0)

    def on_event(buf):
        ev = ClientMessage.from_buffer_copy(buf.raw[:ctypes.sizeof(ClientMessage)])
        if ev.type != CLIENT_MESSAGE or ev.message_type != opcode or ev.data[1] != 0:
            return
        icon = ev.data[2] & 0xFFFFFFFF  # SYSTEM_TRAY_REQUEST_DOCK
        x11.XReparentWindow(display, icon, tray_win, 0, 0)
        x11.XResizeWindow(display, icon, 48, 48)
        x11.XMapWindow(display, icon)
        # XEMBED_EMBEDDED_NOTIFY, protocol version 0.
        client_message(icon, xembed, [0, 0, 0, tray_win, 0])
        x11.XSync(display, 0)
        print("docked", flush=True)

    print("ready", flush=True)
    serve(on_event)


if __name__ == "__main__":
    if sys.argv[1] == "other":
        other(sys.argv[2], sys.argv[3])
    else:
        tray()
