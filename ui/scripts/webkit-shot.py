#!/usr/bin/python3
"""Renders one page in a real WebKitGTK web view and saves a PNG of it.

Usage: webkit-shot.py URL OUT.png WIDTH HEIGHT light|dark   (run under Xvfb)
Any error of the page's scripts is printed, and makes the exit status 1.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, out, width, height, scheme = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
Gtk.Settings.get_default().props.gtk_application_prefer_dark_theme = scheme == "dark"

win = Gtk.OffscreenWindow()
win.set_default_size(width, height)
view = WebKit2.WebView()
settings = view.get_settings()
settings.set_enable_write_console_messages_to_stdout(True)
win.add(view)
win.show_all()
status = {"code": 0}


def fail(msg):
    print(msg, file=sys.stderr)
    status["code"] = 1
    Gtk.main_quit()


def saved(v, result):
    try:
        surface = v.get_snapshot_finish(result)
        surface.write_to_png(out)
    except GLib.Error as e:
        fail(f"snapshot failed: {e.message}")
        return
    Gtk.main_quit()


def errors_checked(v, result):
    value = v.evaluate_javascript_finish(result)
    text = value.to_string() if value else ""
    if text:
        fail(f"page errors: {text}")
        return
    v.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, saved)


def settle():
    view.evaluate_javascript("(window.__errors || []).join('\\n')", -1, None, None, None, errors_checked)
    return False


def loaded(v, event):
    if event == WebKit2.LoadEvent.FINISHED:
        GLib.timeout_add(2500, settle)


# Collects uncaught errors before any page script runs.
manager = view.get_user_content_manager()
manager.add_script(
    WebKit2.UserScript.new(
        "window.__errors=[];addEventListener('error',e=>__errors.push(String(e.message)));"
        "addEventListener('unhandledrejection',e=>__errors.push(String(e.reason)));",
        WebKit2.UserContentInjectedFrames.TOP_FRAME,
        WebKit2.UserScriptInjectionTime.START,
        None,
        None,
    )
)
view.connect("load-changed", loaded)
view.connect("load-failed", lambda v, e, u, err: fail(f"load failed: {err.message}"))
view.load_uri(url)
GLib.timeout_add_seconds(30, lambda: fail("timed out"))
Gtk.main()
sys.exit(status["code"])
