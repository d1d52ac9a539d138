"""The windows and the grid as a desktop user meets them, on the real program under a real window manager.

    testing/with-xvfb.sh dbus-run-session -- python3 desktop_test.py <path of quarnetix> [screenshot folder]

Openbox manages the windows: each has one title row (the window manager draws no frame of its own and the
page's row is as high as the shell says). In the database window on a SQLite file a column is resized and
fitted, a cell is edited in place from the keyboard and applied (checked in the file), and sorting on page 2
starts again at page 1. The connections window, dragged by its title bar, reopens where it was left over three
restarts. With a screenshot folder, every window is saved there in light and dark, frame and all.
"""
import json
import os
import sqlite3
import subprocess
import sys
import threading

from database_window_test import DOUBLE, PRESS, SELECT, TABLE_TOOLBAR, connect, shows, visible
from e2e_test import read_window_state
from program_test import APPEARS, RENDERED, call, call_json, check, click, run_case, until, window_showing
from screen import screen_rgb, write_png
from webdriver import Driver, stop_app
from xinput import XInput

ROWS = 1200

# Synthetic mouse events with positions: React's handlers read clientX, as they do for a person's drag.
DRAG = """
const [css, dx, done] = arguments;
const e = document.querySelector(css);
const r = e.getBoundingClientRect();
const x = r.left + r.width / 2, y = r.top + r.height / 2;
const fire = (type, target, cx) => target.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true,
    button: 0, buttons: 1, clientX: cx, clientY: y}));
fire('mousedown', e, x);
fire('mousemove', window, x + dx / 2);
fire('mousemove', window, x + dx);
fire('mouseup', window, x + dx);
requestAnimationFrame(() => done(null));
"""

WIDTH = """
const [css, done] = arguments;
requestAnimationFrame(() => done(document.querySelector(css).getBoundingClientRect().width));
"""

# The window's place on the screen, to cut it out of the screen's picture.
PLACE = """
arguments[arguments.length - 1]([window.screenX, window.screenY, window.outerWidth, window.outerHeight]);
"""


class WindowManager:
    """Openbox on the test's display, for as long as the test runs."""

    def __init__(self, env):
        self.env = env
        # One that ends before it has taken the display is started again; what it said is kept for the failure.
        said = []
        for _ in range(3):
            self.process = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE, text=True)
            until("the window manager", lambda: self.process.poll() is not None or self.managing(), timeout=60)
            if self.process.poll() is None:
                # Its later words are not read: let them go nowhere rather than fill the pipe.
                threading.Thread(target=self.process.stderr.read, daemon=True).start()
                return
            said.append(f"exit {self.process.returncode}: {self.process.stderr.read().strip()!r}")
        raise AssertionError(f"the window manager did not start: {'; '.join(said)}")

    def managing(self):
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.xprop("-root")

    def xprop(self, *args):
        return subprocess.run(["xprop", *args], env=self.env, capture_output=True, text=True).stdout

    def clients(self):
        line = self.xprop("-root", "_NET_CLIENT_LIST")
        return [w.strip() for w in line.split("#", 1)[1].split(",")] if "#" in line else []

    def frame_top(self, window):
        """The height of the title bar the window manager drew above the window."""
        extents = self.xprop("-id", window, "_NET_FRAME_EXTENTS")
        return int(extents.split("=", 1)[1].split(",")[2])

    def place(self, window):
        """Where the X server has the window: [x, y] of its top left corner on the screen."""
        info = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True).stdout
        return [int(line.split(":")[1]) for line in info.splitlines()
                if line.strip().startswith(("Absolute upper-left X:", "Absolute upper-left Y:"))]

    def close(self):
        self.process.terminate()
        self.process.wait()


def save_window(session, env, path):
    x, y, width, height = session.run(PLACE)
    screen_width, screen_height, rows = screen_rgb(env)
    x, y = max(0, x), max(0, y)
    width, height = min(width, screen_width - x), min(height, screen_height - y)
    write_png(path, width, height, [row[x * 3:(x + width) * 3] for row in rows[y:y + height]])


def one_title_row(session, wm, page):
    """No window manager frame, no menu bar: the page's row is the title bar, as high as the shell says."""
    for window in wm.clients():
        check(wm.frame_top(window) == 0, f"{page}: the window manager drew a title bar above {window}")
    height = call_json(session, "get_macos_titlebar_height")
    # The row starts at the height the pages last stored (32 in a fresh profile) and takes the shell's once the
    # page's own question has its answer, which a busy machine delivers after the first frames.
    row = {}

    def at_height():
        row.update(session.run("arguments[0](document.querySelector('.title-row').getBoundingClientRect().toJSON());"))
        return row["height"] == height

    try:
        until(f"{page}: the title row at the shell's height", at_height)
    except AssertionError:
        raise AssertionError(f"{page}: the title row {row}, the shell's height {height}") from None
    check(row["top"] == 0, f"{page}: the title row {row} is not at the window's top")
    # The web view fills the window: nothing of the shell's stands above or below the page.
    inner, outer = session.run("arguments[0]([window.innerHeight, window.outerHeight]);")
    check(outer - inner < 24, f"{page}: the window is {outer - inner} px taller than its page")


def shoot(session, env, shots, name):
    if not shots:
        return
    for theme in ("light", "dark"):
        call(session, "set_theme", {"theme": theme})
        session.run(RENDERED, "#root")
        session.run("requestAnimationFrame(() => requestAnimationFrame(arguments[0]));")
        save_window(session, env, os.path.join(shots, f"{name}-{theme}.png"))
    call(session, "set_theme", {"theme": "auto"})


def grid(session, path):
    """Resize and fit a column, edit in place from the keyboard, and sort on page 2."""
    tree = shows(session, ".schema-tree .tree-item", "entries")
    session.run(PRESS, ".schema-tree .tree-item", tree.index(next(t for t in tree if "entries" in t)), DOUBLE)
    shows(session, visible(".pager span"), "Page 1 of 3")
    memo = visible(".grid-head .grid-cell.head:nth-child(3)")
    before = session.run(WIDTH, memo)
    session.run(DRAG, f"{memo} .col-resize", 120)
    wide = session.run(WIDTH, memo)
    check(abs(wide - before - 120) <= 1, f"dragged 120 px wider: {before} -> {wide}")
    session.run(PRESS, f"{memo} .col-resize", 0, ["dblclick"])
    fitted = session.run(WIDTH, memo)
    check(fitted < wide and fitted >= session.run(WIDTH, visible(".grid-row[data-row='0'] .grid-cell:nth-child(3)")) - 1,
          f"fitted to its content: {fitted}")

    # In place: select, Enter opens the cell, type, Enter keeps it; the next row is then focused.
    session.run(PRESS, visible(".grid-row[data-row='3'] .grid-cell"), 1, SELECT)
    grid_el = session.element("css selector", visible(".grid-scroll"))
    session.call("POST", f"/element/{grid_el}/value", {"text": "\ue007"})
    session.run(APPEARS, visible(".cell-input"))
    value = session.run("arguments[0](document.querySelector('.tab-body:not([hidden]) .cell-input').value);")
    check(value == "memo 4", f"the cell opens in place with its text: {value!r}")
    # Backspace over the old text, the new text, Enter (WebDriver's clear would blur the input, which keeps
    # the edit).
    editor = session.element("css selector", visible(".cell-input"))
    session.call("POST", f"/element/{editor}/value", {"text": "\ue003" * len(value) + "typed in place\ue007"})
    shows(session, visible(".grid-row[data-row='3'] .grid-cell.edited"), "typed in place", True)
    shows(session, visible(".grid-row[data-row='4'] .grid-cell.focus"), "memo 5", True)
    # Typing over a cell replaces it; Escape leaves it as it was.
    session.call("POST", f"/element/{grid_el}/value", {"text": "x"})
    session.run(APPEARS, visible(".cell-input"))
    session.call("POST", f"/element/{session.element('css selector', visible('.cell-input'))}/value", {"text": "\ue00c"})
    shows(session, visible(".cell-input"), count=0)
    shows(session, visible(".grid-row[data-row='4'] .grid-cell.focus"), "memo 5", True)
    check(session.run("arguments[0](document.querySelectorAll('.tab-body:not([hidden]) .grid-cell.edited').length);") == 1,
          "Escape left the second cell unedited")
    click(session, "xpath", f"{TABLE_TOOLBAR}/button[contains(@class, 'primary')]")
    session.run(APPEARS, ".modal-backdrop .cell-viewer pre")
    click(session, "css selector", ".modal-backdrop .cell-viewer .btn.primary")
    shows(session, ".modal-backdrop", count=0)
    with sqlite3.connect(path) as db:
        memo4 = db.execute("SELECT memo FROM entries WHERE id = 4").fetchone()
    check(memo4 == ("typed in place",), f"applied to the file: {memo4}")

    # Sorting on page 2 starts again at page 1; row numbers count on across pages.
    click(session, "xpath", "//div[contains(@class, 'tab-body') and not(@hidden)]//div[@class = 'pager']/button[2]")
    shows(session, visible(".pager span"), "Page 2 of 3")
    shows(session, visible(".grid-row[data-row='0'] .grid-num"), "501", True)
    session.run(PRESS, visible(".grid-head .grid-cell.head"), 1, SELECT)
    shows(session, visible(".pager span"), "Page 1 of 3")
    shows(session, visible(".grid-row[data-row='0'] .grid-num"), "1", True)
    shows(session, visible(".grid-row[data-row='1'] .grid-cell"), "memo 10", True)
    first = shows(session, visible(".grid-row[data-row='0'] .grid-cell"), "memo 1", True)
    check(first[:2] == ["1", "memo 1"], f"sorted by memo from the first row: {first}")


class Ledger:
    """The SQLite file, made through the connections page's form."""
    tile = "SQLite"

    def __init__(self, path):
        self.path = path

    def form(self):
        return {"#f-path": self.path}


# A point of the title row that is the window's title bar (no control under it), on the screen.
TITLE_BAR_POINT = """
const done = arguments[arguments.length - 1];
const r = document.querySelector('.title-row').getBoundingClientRect();
const y = r.top + r.height / 2;
for (let x = r.left + r.width / 2; x > r.left; x -= 8) {
  const e = document.elementFromPoint(x, y);
  if (e && !e.closest("button, a, input, select, textarea, [role='button']")) {
    done([window.screenX + x, window.screenY + (window.outerHeight - window.innerHeight) + y]);
    return;
  }
}
done(null);
"""


def reopens_where_left(exe, env, work):
    """The connections window, moved by its title bar with real X input, reopens where it was left, start after
    start, in the place and at the size the X server had it."""
    data_home = os.path.join(work, "data-place")
    os.mkdir(data_home)
    env = dict(env, XDG_DATA_HOME=data_home)
    wm = WindowManager(env)
    x = XInput(env)
    places = []
    try:
        for start in range(4):
            driver = Driver(env)
            session = driver.session(exe, ["--automation"])
            try:
                session.run(RENDERED, "#root")
                until("the connections window managed", wm.clients)
                window = wm.clients()[0]
                if start == 0:
                    before = wm.place(window)
                    point = session.run(TITLE_BAR_POINT)
                    check(point is not None, "no free point in the title row")
                    x.drag(point, (point[0] + 120, point[1] + 80))
                    until("the window moved by its title bar", lambda: wm.place(window) != before)
                places.append(wm.place(window))
                stop_app(exe, data_home)
            finally:
                session.end()
                driver.close()
        saved = read_window_state(os.path.join(data_home, "app.quarnetix.desktop", ".window-state"))["connections"]
        check(places[1:] == places[:1] * 3, f"the window's place at each start after the move: {places}, saved {saved}")
    finally:
        x.close()
        wm.close()


def run(exe, env, work, shots):
    path = os.path.join(work, "ledger.sqlite")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE entries (id INTEGER PRIMARY KEY, memo TEXT, amount REAL)")
        db.executemany("INSERT INTO entries VALUES (?, ?, ?)", ((i, f"memo {i}", i * 1.5) for i in range(1, ROWS + 1)))
    wm = WindowManager(env)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        session.run(RENDERED, "#root")
        connections = session.handles()[0]
        one_title_row(session, wm, "connections")
        shoot(session, env, shots, "window-connections")

        call(session, "show_settings_window", {})
        settings = until("the settings window", lambda: window_showing(session, "settings.html"))
        session.run(RENDERED, "#root")
        one_title_row(session, wm, "settings")
        shoot(session, env, shots, "window-settings")
        session.call("DELETE", "/window")
        session.switch(connections)

        connect(session, Ledger(path))
        item = json.loads(session.run("arguments[arguments.length - 1](window.__CONNECTION);"))
        shows(session, ".schema-tree .tree-item", "entries")
        one_title_row(session, wm, "database")
        grid(session, path)
        shoot(session, env, shots, "window-database")

        call(session, "show_backup_window", {"connection": item})
        until("the backup window", lambda: window_showing(session, "backup.html"))
        session.run(RENDERED, "#root")
        one_title_row(session, wm, "backup")
        shoot(session, env, shots, "window-backup")
    finally:
        session.end()
        driver.close()
        wm.close()


def main():
    shots = os.path.realpath(sys.argv[2]) if len(sys.argv) > 2 else None
    def body(exe, env, work, data_home):
        run(exe, env, work, shots)
        reopens_where_left(exe, env, work)

    return run_case("the windows and the grid on the desktop", "qx-desktop-e2e-", body)


if __name__ == "__main__":
    sys.exit(main())
