#!/usr/bin/env python3
"""Small X11 client for the end-to-end tests, on libX11 through ctypes (no extra packages).

  xwin.py find --pid PID [--name NAME]   ids of the mapped top-level windows of that process
                                          (and with exactly that title), one a line
  xwin.py geometry WIN                    "x y width height" of the window on the root window
  xwin.py close WIN                       asks the window to close, as a window manager does:
                                          a WM_PROTOCOLS ClientMessage carrying WM_DELETE_WINDOW
  xwin.py pointer X Y                     moves the pointer to root coordinates X, Y
  xwin.py screen                          "width height" of the default screen
  xwin.py state WIN                       the window's state as one JSON line: "map" (unmapped,
                                          unviewable or viewable), "wm_state" (withdrawn, normal,
                                          iconic, or null before a window manager set it) and
                                          "net_wm_state" (the _NET_WM_STATE atoms, by name)
  xwin.py wm                              the running window manager's name, or nothing
                                          (_NET_SUPPORTING_WM_CHECK on the root window)
  xwin.py focus WIN|none                  gives the keyboard focus to the window, or to none
  xwin.py pictures SECONDS X Y W H [...]  how many different pictures each rectangle of the
                                          screen (root coordinates) showed, read from the X
                                          server as fast as it answers for SECONDS; one count a
                                          rectangle, on one line

Under a reparenting window manager the application's window is no longer a child of the root:
"find" then looks inside each frame for the client window (the one carrying WM_STATE), and the
commands that take WIN accept such a client as well as a top-level window.

Exits 2 with a message on stderr when the display cannot be opened or the window is unknown.
"""
import ctypes
import ctypes.util
import json
import os
import sys
import time

Window = ctypes.c_ulong
Atom = ctypes.c_ulong
Bool = ctypes.c_int
Status = ctypes.c_int


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", Bool), ("colormap", ctypes.c_ulong), ("map_installed", Bool),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", Bool), ("screen", ctypes.c_void_p),
    ]


class XClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", Bool),
        ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
        ("format", ctypes.c_int), ("data", XClientMessageData),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
IS_VIEWABLE = 2
NO_EVENT_MASK = 0
ANY_PROPERTY_TYPE = 0
CURRENT_TIME = 0


def fail(message):
    print(f"xwin: {message}", file=sys.stderr)
    sys.exit(2)


def load_xlib():
    try:
        x = ctypes.CDLL("libX11.so.6")
    except OSError:
        # Slower (it asks ldconfig), only for systems that name the library differently.
        path = ctypes.util.find_library("X11")
        try:
            x = ctypes.CDLL(path or "libX11.so")
        except OSError as e:
            fail(f"cannot load libX11 ({e})")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XDefaultRootWindow.restype = Window
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XInternAtom.restype = Atom
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, Bool]
    x.XQueryTree.restype = Status
    x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                             ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowAttributes.restype = Status
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
    x.XTranslateCoordinates.restype = Bool
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(Window)]
    x.XGetWindowProperty.restype = ctypes.c_int
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, Bool,
                                     Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XGetAtomName.restype = ctypes.c_void_p
    x.XGetAtomName.argtypes = [ctypes.c_void_p, Atom]
    x.XSendEvent.restype = Status
    x.XSendEvent.argtypes = [ctypes.c_void_p, Window, Bool, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XWarpPointer.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, Bool]
    x.XGetImage.restype = ctypes.c_void_p
    x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                            ctypes.c_ulong, ctypes.c_int]
    x.XGetPixel.restype = ctypes.c_ulong
    x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x.XDestroyImage.argtypes = [ctypes.c_void_p]
    x.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
    x.XSetErrorHandler.restype = ctypes.c_void_p
    return x


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
x_errors = []


@ERROR_HANDLER
def on_x_error(_display, _event):
    # A window can vanish between listing and asking (e.g. a closing app): note it, do not abort.
    x_errors.append(1)
    return 0


class Display:
    def __init__(self):
        self.x = load_xlib()
        self.x.XSetErrorHandler(on_x_error)
        name = os.environ.get("DISPLAY")
        if not name:
            fail("DISPLAY is not set")
        self.d = self.x.XOpenDisplay(name.encode())
        if not self.d:
            fail(f"cannot open display {name}")
        self.root = self.x.XDefaultRootWindow(self.d)

    def atom(self, name):
        return self.x.XInternAtom(self.d, name.encode(), False)

    def children(self, win):
        root, parent = Window(), Window()
        kids = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not self.x.XQueryTree(self.d, win, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return out

    def prop(self, win, name):
        """The property's raw bytes and format, or (None, 0)."""
        actual_type, fmt = Atom(), ctypes.c_int()
        nitems, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.d, win, self.atom(name), 0, 1 << 16, False, ANY_PROPERTY_TYPE,
                                     ctypes.byref(actual_type), ctypes.byref(fmt), ctypes.byref(nitems),
                                     ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
            return None, 0
        # Xlib hands back 32-bit items as longs.
        size = nitems.value * {8: 1, 16: 2, 32: ctypes.sizeof(ctypes.c_long)}.get(fmt.value, 1)
        raw = ctypes.string_at(data.value, size)
        self.x.XFree(data)
        return raw, fmt.value

    def pid_of(self, win):
        raw, fmt = self.prop(win, "_NET_WM_PID")
        if not raw or fmt != 32:
            return None
        return ctypes.c_long.from_buffer_copy(raw[: ctypes.sizeof(ctypes.c_long)]).value

    def title_of(self, win):
        raw, _ = self.prop(win, "_NET_WM_NAME")
        if raw is None:
            raw, _ = self.prop(win, "WM_NAME")
        return raw.decode("utf-8", "replace") if raw is not None else None

    def has_wm_state(self, win):
        raw, _ = self.prop(win, "WM_STATE")
        return raw is not None

    def client_in(self, frame, depth=3):
        """The client window inside a window manager's frame (the first one with WM_STATE)."""
        if depth == 0:
            return None
        for kid in self.children(frame):
            if self.has_wm_state(kid):
                return kid
            found = self.client_in(kid, depth - 1)
            if found is not None:
                return found
        return None

    def top_levels(self):
        """The root's children, with a frame replaced by the client window it holds."""
        out = []
        for win in self.children(self.root):
            client = None if self.has_wm_state(win) else self.client_in(win)
            out.append(win if client is None else client)
        return out

    def attributes(self, win):
        attrs = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.d, win, ctypes.byref(attrs)):
            return None
        return attrs


def cmd_find(dpy, args):
    pid, name = None, None
    it = iter(args)
    for a in it:
        if a == "--pid":
            pid = int(next(it))
        elif a == "--name":
            name = next(it)
        else:
            fail(f"unknown argument {a}")
    for win in dpy.top_levels():
        attrs = dpy.attributes(win)
        # InputOnly windows (class 2) show nothing; override-redirect ones are no application window
        # but a toolkit's own (GTK's clipboard owner is one, titled with the application's name).
        if attrs is None or attrs.map_state != IS_VIEWABLE or attrs.c_class == 2 or attrs.override_redirect:
            continue
        if pid is not None and dpy.pid_of(win) != pid:
            continue
        if name is not None and dpy.title_of(win) != name:
            continue
        print(win)


def window_arg(dpy, text):
    try:
        win = int(text, 0)
    except ValueError:
        fail(f"not a window id: {text}")
    if win not in dpy.children(dpy.root) and win not in dpy.top_levels():
        fail(f"no top-level window {text}")
    return win


def cmd_geometry(dpy, args):
    win = window_arg(dpy, args[0])
    attrs = dpy.attributes(win)
    if attrs is None:
        fail(f"window {args[0]} is gone")
    rx, ry, child = ctypes.c_int(), ctypes.c_int(), Window()
    dpy.x.XTranslateCoordinates(dpy.d, win, dpy.root, 0, 0, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))
    print(rx.value, ry.value, attrs.width, attrs.height)


def cmd_close(dpy, args):
    win = window_arg(dpy, args[0])
    ev = XEvent()
    ev.xclient.type = CLIENT_MESSAGE
    ev.xclient.window = win
    ev.xclient.message_type = dpy.atom("WM_PROTOCOLS")
    ev.xclient.format = 32
    ev.xclient.data.l[0] = dpy.atom("WM_DELETE_WINDOW")
    ev.xclient.data.l[1] = CURRENT_TIME
    if not dpy.x.XSendEvent(dpy.d, win, False, NO_EVENT_MASK, ctypes.byref(ev)):
        fail(f"could not send the close request to window {args[0]}")
    dpy.x.XSync(dpy.d, False)


def cmd_pointer(dpy, args):
    x, y = int(args[0]), int(args[1])
    dpy.x.XWarpPointer(dpy.d, 0, dpy.root, 0, 0, 0, 0, x, y)
    dpy.x.XSync(dpy.d, False)


def cmd_screen(dpy, _args):
    s = dpy.x.XDefaultScreen(dpy.d)
    print(dpy.x.XDisplayWidth(dpy.d, s), dpy.x.XDisplayHeight(dpy.d, s))


def cmd_focus(dpy, args):
    # "none" takes the keyboard focus from every window, as when the user turns to another one.
    win = 0 if args[0] == "none" else window_arg(dpy, args[0])
    dpy.x.XSetInputFocus(dpy.d, win, 0, CURRENT_TIME)
    dpy.x.XSync(dpy.d, False)


ALL_PLANES = ~0 & 0xFFFFFFFFFFFFFFFF
Z_PIXMAP = 2


def cmd_pictures(dpy, args):
    seconds = float(args[0])
    boxes = [tuple(int(v) for v in args[i:i + 4]) for i in range(1, len(args) - 3, 4)]
    if not boxes or len(args) != 1 + 4 * len(boxes):
        fail("pictures needs SECONDS and one or more X Y W H")
    seen = [set() for _ in boxes]
    until = time.monotonic() + seconds
    while True:
        for (x, y, w, h), pictures in zip(boxes, seen):
            image = dpy.x.XGetImage(dpy.d, dpy.root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
            if not image:
                fail(f"cannot read the screen at {x},{y} {w}x{h}")
            pictures.add(tuple(dpy.x.XGetPixel(image, i, j) for j in range(h) for i in range(w)))
            dpy.x.XDestroyImage(image)
        if time.monotonic() >= until:
            break
    print(" ".join(str(len(p)) for p in seen))


MAP_STATES = {0: "unmapped", 1: "unviewable", 2: "viewable"}
WM_STATES = {0: "withdrawn", 1: "normal", 3: "iconic"}


def atom_name(dpy, atom):
    ptr = dpy.x.XGetAtomName(dpy.d, atom)
    if not ptr:
        return str(atom)
    name = ctypes.string_at(ptr).decode("latin-1")
    dpy.x.XFree(ptr)
    return name


def longs(raw):
    size = ctypes.sizeof(ctypes.c_long)
    return [ctypes.c_long.from_buffer_copy(raw[i:i + size]).value for i in range(0, len(raw) - size + 1, size)]


def cmd_state(dpy, args):
    win = window_arg(dpy, args[0])
    attrs = dpy.attributes(win)
    if attrs is None:
        fail(f"window {args[0]} is gone")
    raw, fmt = dpy.prop(win, "WM_STATE")
    wm_state = WM_STATES.get(longs(raw)[0], "unknown") if raw and fmt == 32 else None
    raw, fmt = dpy.prop(win, "_NET_WM_STATE")
    net = [atom_name(dpy, a) for a in longs(raw)] if raw and fmt == 32 else []
    print(json.dumps({"map": MAP_STATES.get(attrs.map_state, "unknown"), "wm_state": wm_state, "net_wm_state": net}))


def cmd_wm(dpy, _args):
    raw, fmt = dpy.prop(dpy.root, "_NET_SUPPORTING_WM_CHECK")
    if not raw or fmt != 32:
        return
    check = longs(raw)[0]
    # The check window must name itself too, or the root's property is stale (a WM that ended).
    raw, fmt = dpy.prop(check, "_NET_SUPPORTING_WM_CHECK")
    if not raw or fmt != 32 or longs(raw)[0] != check:
        return
    print(dpy.title_of(check) or "unnamed")


COMMANDS = {"find": (cmd_find, 0), "geometry": (cmd_geometry, 1), "close": (cmd_close, 1),
            "pointer": (cmd_pointer, 2), "screen": (cmd_screen, 0), "state": (cmd_state, 1),
            "wm": (cmd_wm, 0), "focus": (cmd_focus, 1), "pictures": (cmd_pictures, 5)}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        fail("usage: xwin.py find|geometry|close|pointer|screen|state|wm|focus|pictures ...")
    fn, nargs = COMMANDS[sys.argv[1]]
    args = sys.argv[2:]
    if len(args) < nargs:
        fail(f"{sys.argv[1]} needs {nargs} argument(s)")
    dpy = Display()
    fn(dpy, args)
    dpy.x.XCloseDisplay(dpy.d)


if __name__ == "__main__":
    main()
