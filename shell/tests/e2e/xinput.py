"""Real X input for window tests, through the XTest extension of the test's Xvfb.

WebDriver's clicks and keys are made inside WebKit: GTK never sees them, so a native menu, a GTK accelerator, a
pointer grab or a scrollbar drag can only be tested with events that come from the X server, as a person's do.

    x = XInput(env)                    # env["DISPLAY"] names the test's display
    x.click(*x.screen_point(session, css))
    x.chord("ctrl", "Return")
    x.drag((x0, y0), (x1, y1), steps=20, after_step=check)
    x.screen_box(session, css)         # the element's [left, top, right, bottom] on the screen
    x.popup_menus()                    # the menus on the screen, as (x, y, width, height)
    x.grabbed()                        # ["pointer", "keyboard"] while another client holds them
"""
import ctypes
import ctypes.util
import time

# Names a test may use for keys that are not a single character.
_KEYSYMS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "enter": "Return", "esc": "Escape",
            "escape": "Escape", "down": "Down", "up": "Up", "left": "Left", "right": "Right", "tab": "Tab",
            "home": "Home", "end": "End", "menu": "Menu", "space": "space", "pagedown": "Page_Down"}

# An element's middle on the screen: the window's origin plus the element's box (CSS pixels are X pixels at
# scale 1). The web view fills the window below any frame the window manager draws (the shell's windows have none).
_CENTRE = """
const [css, index, done] = arguments;
const e = document.querySelectorAll(css)[index];
if (!e) { done(null); return; }
const r = e.getBoundingClientRect();
done([window.screenX + r.left + r.width / 2,
      window.screenY + (window.outerHeight - window.innerHeight) + r.top + r.height / 2]);
"""

# An element's box on the screen: [left, top, right, bottom].
_BOX = """
const [css, index, done] = arguments;
const e = document.querySelectorAll(css)[index];
if (!e) { done(null); return; }
const r = e.getBoundingClientRect();
const x = window.screenX, y = window.screenY + (window.outerHeight - window.innerHeight);
done([x + r.left, y + r.top, x + r.right, y + r.bottom]);
"""


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_IS_VIEWABLE = 2
_GRAB_SUCCESS = 0
_GRAB_MODE_ASYNC = 1


def _library(name, fallback):
    path = ctypes.util.find_library(name) or fallback
    return ctypes.CDLL(path)


class XInput:
    """One connection to the display; every event is flushed at once and given a moment to be handled."""

    def __init__(self, env, settle=0.03):
        self.xlib = _library("X11", "libX11.so.6")
        self.xtst = _library("Xtst", "libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                         ctypes.POINTER(ctypes.c_uint)]
        self.xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
        self.xlib.XInternAtom.restype = ctypes.c_ulong
        self.xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xlib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.xlib.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.xlib.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_ulong]
        self.xlib.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        # A window listed by XQueryTree may be gone when its attributes are asked for; Xlib's own handler would
        # end the process for that BadWindow, this one leaves the call failing.
        self._ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)
        self.xlib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.xlib.XSetErrorHandler(self._ignore_errors)
        self.display = self.xlib.XOpenDisplay(env["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {env['DISPLAY']}")
        self.settle = settle

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None

    def _flush(self):
        self.xlib.XSync(self.display, 0)
        time.sleep(self.settle)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(round(x)), int(round(y)), 0)
        self._flush()

    def button(self, number, pressed):
        self.xtst.XTestFakeButtonEvent(self.display, number, 1 if pressed else 0, 0)
        self._flush()

    def click(self, x, y, button=1):
        self.move(x, y)
        self.button(button, True)
        self.button(button, False)

    def right_click(self, x, y):
        self.click(x, y, button=3)

    def keycode(self, name):
        keysym = self.xlib.XStringToKeysym(_KEYSYMS.get(name.lower(), name).encode())
        code = self.xlib.XKeysymToKeycode(self.display, keysym)
        if not code:
            raise ValueError(f"no key for {name!r}")
        return code

    def key(self, name, pressed):
        self.xtst.XTestFakeKeyEvent(self.display, self.keycode(name), 1 if pressed else 0, 0)
        self._flush()

    def chord(self, *names):
        """Modifiers first, the last key pressed and released, then the modifiers released in reverse."""
        for name in names:
            self.key(name, True)
        for name in reversed(names):
            self.key(name, False)

    def type_text(self, text):
        """Plain ASCII letters, digits and the characters that have a keysym of their own name."""
        names = {" ": "space", "'": "apostrophe", ",": "comma", ".": "period", "*": "asterisk", "(": "parenleft",
                 ")": "parenright", "=": "equal", ";": "semicolon", "_": "underscore", "-": "minus"}
        shifted = set("*()_") | {c for c in text if c.isupper()}
        for c in text:
            name = names.get(c, c)
            if c in shifted:
                self.chord("shift", name)
            else:
                self.chord(name)

    def drag(self, start, end, steps=10, after_step=None, button=1):
        """Press at start, move to end in equal steps (calling after_step(i) after each), release at end."""
        self.move(*start)
        self.button(button, True)
        try:
            for i in range(1, steps + 1):
                self.move(start[0] + (end[0] - start[0]) * i / steps, start[1] + (end[1] - start[1]) * i / steps)
                if after_step:
                    after_step(i)
        finally:
            self.button(button, False)

    def popup_menus(self):
        """(x, y, width, height) of each menu shown on the screen: a mapped window typed as a popup menu."""
        root = self.xlib.XDefaultRootWindow(self.display)
        kind = self.xlib.XInternAtom(self.display, b"_NET_WM_WINDOW_TYPE", 0)
        wanted = {self.xlib.XInternAtom(self.display, name, 0)
                  for name in (b"_NET_WM_WINDOW_TYPE_POPUP_MENU", b"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")}
        parent, children, count = ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.xlib.XQueryTree(self.display, root, ctypes.byref(ctypes.c_ulong()), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(count)):
            return []
        windows = [children[i] for i in range(count.value)]
        if children:
            self.xlib.XFree(children)
        found = []
        for window in windows:
            attributes = _WindowAttributes()
            if not self.xlib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state == _IS_VIEWABLE and self._types(window, kind) & wanted:
                found.append((attributes.x, attributes.y, attributes.width, attributes.height))
        return found

    def _types(self, window, kind):
        actual, size, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.xlib.XGetWindowProperty(self.display, window, kind, 0, 16, 0, 4, ctypes.byref(actual),  # XA_ATOM
                                        ctypes.byref(size), ctypes.byref(items), ctypes.byref(after),
                                        ctypes.byref(data)) != 0 or not data.value:
            return set()
        try:
            atoms = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))  # format 32 comes as longs
            return {atoms[i] for i in range(items.value)}
        finally:
            self.xlib.XFree(data)

    def grabbed(self):
        """Which of "pointer" and "keyboard" another client holds grabbed (a grab of our own is tried and let go)."""
        root = self.xlib.XDefaultRootWindow(self.display)
        held = []
        if self.xlib.XGrabPointer(self.display, root, 0, 0, _GRAB_MODE_ASYNC, _GRAB_MODE_ASYNC, 0, 0, 0) == _GRAB_SUCCESS:
            self.xlib.XUngrabPointer(self.display, 0)
        else:
            held.append("pointer")
        if self.xlib.XGrabKeyboard(self.display, root, 0, _GRAB_MODE_ASYNC, _GRAB_MODE_ASYNC, 0) == _GRAB_SUCCESS:
            self.xlib.XUngrabKeyboard(self.display, 0)
        else:
            held.append("keyboard")
        self.xlib.XSync(self.display, 0)
        return held

    @staticmethod
    def screen_box(session, css, index=0):
        """[left, top, right, bottom] of the index-th element matching css, in screen pixels."""
        box = session.run(_BOX, css, index)
        if box is None:
            raise LookupError(f"nothing on screen matches {css} [{index}]")
        return box

    @staticmethod
    def screen_point(session, css, index=0):
        """The middle of the index-th element matching css, in screen pixels."""
        point = session.run(_CENTRE, css, index)
        if point is None:
            raise LookupError(f"nothing on screen matches {css} [{index}]")
        return point
