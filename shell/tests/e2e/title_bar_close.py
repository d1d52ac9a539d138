"""Closing a window as its title-bar button does: the X client message WM_DELETE_WINDOW, which GTK turns into a
delete event, rather than the page's own window.close(), which WebKit handles apart from the window."""
import ctypes
import subprocess
import uuid

from program_test import call, until

_CLIENT_MESSAGE = 33


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _x11():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def _window_id(title):
    """The X window of the given title, or None while there is none."""
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Window id:" in line:
            return int(line.split("Window id:", 1)[1].split()[0], 16)
    return None


def close_as_title_bar(session):
    """Asks the session's window to close as the title-bar button would. Its title is made unique first, to find
    it among the program's windows; the page sets its own again when it next names itself."""
    title = f"close-{uuid.uuid4().hex}"
    call(session, "shell:window_set_title", {"title": title})
    window = until(f"the window titled {title}", lambda: _window_id(title))
    x = _x11()
    display = x.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise AssertionError("the close message was not sent")
        x.XFlush(display)
    finally:
        x.XCloseDisplay(display)
