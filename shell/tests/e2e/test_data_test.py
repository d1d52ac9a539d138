"""Test data in the database window of the real program.

    testing/with-xvfb.sh dbus-run-session -- python3 test_data_test.py <path of quarnetix> [sqlite|postgres]

On a SQLite file the table's menu in the tree opens the test-data tab; its preview shows generated rows, Insert
sends 25,000 rows in slices with a progress bar, and the rows are seen in the grid and in the file. The export of
the same description is a statement that sqlite3 itself runs.

On the PostgreSQL test server, under Openbox with real X input, an insert of a million rows is under way while
the window is asked to close by Alt+F4, by its tab's close, and by Ctrl+Q: each asks, naming the rows in so
far, and keeps it inserting when told to. Stopped from the title row's close button, it ends between slices
and the window says how many rows stayed, which psql counts, before it closes.
"""
import os
import re
import sqlite3
import subprocess
import sys

from connection_url_test import CHOOSE
from database_window_test import QUESTION, Postgres, answer, connect, shows, visible
from desktop_test import WindowManager
from program_test import APPEARS, call, check, click, run_case, type_into, until, window_showing
from webdriver import Driver, WebDriverError
from xinput import XInput

ROWS = 25_000

CONTEXT_MENU = """
const item = [...document.querySelectorAll('.schema-tree .tree-item')].find(e => e.textContent.includes(arguments[0]));
item.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
arguments[arguments.length - 1](true);
"""

# Sets a React-controlled input's value the way typing does.
SET_VALUE = """
const el = document.querySelector(arguments[0]);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
el.dispatchEvent(new Event('input', {bubbles: true}));
arguments[arguments.length - 1](true);
"""

SEEN = "arguments[arguments.length - 1](!!document.querySelector(arguments[0]));"


class PeopleFile:
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "people.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT, born DATE)")

    def form(self):
        return {"#f-path": self.path}

    def count(self):
        with sqlite3.connect(self.path) as db:
            return db.execute("SELECT count(*), count(DISTINCT id) FROM people").fetchone()


class PeopleServer(Postgres):
    """A database of its own on the PostgreSQL test server with the one table; psql counts its rows."""
    LEDGER = "qx_e2e_test_data"

    def __init__(self):
        self.client(None, f"DROP DATABASE IF EXISTS {self.LEDGER}")
        self.client(None, f"CREATE DATABASE {self.LEDGER}")
        self.client(self.LEDGER, "CREATE TABLE people (id serial PRIMARY KEY, name text NOT NULL, email text, born date)")

    def count(self):
        return int(self.client(self.LEDGER, "SELECT count(*) FROM people"))


PROGRESS = """
const bar = document.querySelector('.tab-body:not([hidden]) .testdata-actions progress');
arguments[arguments.length - 1](bar ? bar.value : null);
"""

# The text of the message box that follows the one whose text is given.
SAID = """
const [before, done] = arguments;
const look = () => {
  const e = document.querySelector(".message-box[role='alertdialog'] .message-text");
  e && e.textContent !== before ? done(e.textContent) : requestAnimationFrame(look);
};
look();
"""

# The rows a question or message names: the first grouped number in its text.
ROWS_NAMED = re.compile(r"(\d[\d,]*) rows")


def rows_named(text):
    found = ROWS_NAMED.search(text)
    check(found is not None, f"no rows named in {text!r}")
    return int(found.group(1).replace(",", ""))


def insert(session, backend, rows):
    """Connects, opens the people table's test-data tab from the tree's menu and starts an insert of `rows` rows;
    answers the preview it showed first."""
    connect(session, backend)
    shows(session, ".schema-tree .tree-item", "people")
    session.run(CHOOSE, "testdata")
    session.run(CONTEXT_MENU, "people")
    preview = shows(session, visible(".testdata-preview"), "-- Example")
    session.run(SET_VALUE, visible(".testdata-actions input[type=number]"), str(rows))
    click(session, "xpath", "//div[contains(@class, 'testdata-actions')]/button[normalize-space() = 'Insert']")
    return preview


def focused(wm):
    """The window manager's active window, when it is one of its clients."""
    line = wm.xprop("-root", "_NET_ACTIVE_WINDOW")
    active = line.rsplit("#", 1)[-1].strip() if "#" in line else ""
    return active if active in wm.clients() else None


HAS_FOCUS = "arguments[arguments.length - 1](document.hasFocus());"


def focus_by_click(session, wm, x, css):
    """Clicks the element until its window is the active one and its page has the keyboard focus. The window
    manager maps a new window in its own time: a click before that lands on no window, and the window it found
    active may be the one just closed."""
    def clicked():
        if focused(wm) and session.run(HAS_FOCUS):
            return True
        x.click(*x.screen_point(session, css))
        return False
    until("the window to have the focus", clicked)


# Counts the F4 presses that reach the page: the window manager takes Alt+F4 before any window sees it.
WATCH_F4 = """
if (window.qxF4 === undefined) {
  window.qxF4 = 0;
  window.addEventListener('keydown', e => { if (e.key === 'F4') window.qxF4++; }, true);
}
arguments[arguments.length - 1](window.qxF4);
"""

# The question's text once it shows, or null once an F4 press past the count given reached the page instead.
ASKED_OR_F4 = """
const [css, seen, done] = arguments;
const look = () => {
  const e = document.querySelector(css);
  e ? done(e.textContent) : window.qxF4 > seen ? done(null) : requestAnimationFrame(look);
};
look();
"""


def alt_f4(session, wm, x):
    """Alt+F4 to the window, which the window manager closes: it has the focus first, which a click gives. On a
    busy machine the window manager now and then lets the chord through to the window as plain keys, closing
    nothing; seen by the page, the chord is pressed again."""
    for _ in range(3):
        focus_by_click(session, wm, x, visible(".testdata-preview"))
        seen = session.run(WATCH_F4)
        x.chord("alt", "F4")
        if session.run(ASKED_OR_F4, f"{QUESTION} .message-text", seen) is not None:
            return
    raise AssertionError("the window manager let Alt+F4 through to the page three times")


def inserted_past(session, rows):
    """Waits until the progress bar shows more than `rows` rows in; answers what it shows."""
    return until(f"more than {rows:,} rows inserted", lambda: (lambda v: v if v and v > rows else None)(session.run(PROGRESS)), 120)


def close_while_inserting(exe, env):
    """Every way to close the window asks while an insert runs; Keep goes on with it, Stop ends it and says what
    stayed."""
    backend = PeopleServer()
    wm = WindowManager(env)
    driver = Driver(env)
    x = XInput(env)
    session = driver.session(exe, ["--automation"])
    try:
        insert(session, backend, 1_000_000)
        done = inserted_past(session, 0)

        # Alt+F4, taken by the window manager: the window asks, naming the rows in so far, and stays on Keep.
        alt_f4(session, wm, x)
        question = answer(session, "Keep inserting")
        check(question.startswith("The “ledger” window is still inserting test data into “people”"), f"Alt+F4 asked: {question!r}")
        named = rows_named(question)
        check(done <= named <= backend.count(), f"the rows named ({named:,}) are in: {done:,} shown before, {backend.count():,} counted")
        check(session.url().endswith("database.html"), "the window stays")
        done = inserted_past(session, named)

        # The tab's close asks the same and keeps the tab.
        click(session, "css selector", ".tab-strip .tab.on .tab-close")
        question = answer(session, "Keep inserting")
        check(question.startswith("Test data is still being inserted into “people”"), f"the tab's close asked: {question!r}")
        shows(session, visible(".testdata-actions progress"), count=1)

        # Ctrl+Q: the quit asks, naming the window; Keep leaves the program and the insert running.
        x.chord("ctrl", "q")
        question = answer(session, "Keep inserting")
        check(question.startswith("Before quitting: the “ledger” window is still inserting"), f"Ctrl+Q asked: {question!r}")
        done = inserted_past(session, max(done, rows_named(question)))

        # The title row's close button, clicked: Stop ends the insert between slices, and the window says what
        # stayed before it closes.
        left, top, right, bottom = x.screen_box(session, ".title-row")
        x.click(right - 21, (top + bottom) / 2)
        question = session.run(APPEARS, f"{QUESTION} .message-text")
        check(question.startswith("The “ledger” window is still inserting"), f"the close button asked: {question!r}")
        click(session, "xpath", "//div[@role = 'alertdialog']//button[normalize-space() = 'Stop and close']")
        stopped = session.run(SAID, question)
        stayed = rows_named(stopped)
        check(stopped == f"{stayed:,} rows were inserted into “people” and stay there.", f"the window said {stopped!r}")
        check(session.url().endswith("database.html"), "the window waits for the message to be read")
        check(backend.count() == stayed and stayed % 10_000 == 0 and stayed < 1_000_000,
              f"{stayed:,} rows said to stay after whole slices, {backend.count():,} counted")
        try:
            click(session, "xpath", "//div[@role = 'alertdialog']//button[normalize-space() = 'OK']")
        except WebDriverError:
            pass  # the window went while the click was being answered
        until("the connections window in place of the closed one", lambda: window_showing(session, "connections.html"))
        check(backend.count() == stayed, f"no rows after the stop: {backend.count():,} counted, {stayed:,} said")
    finally:
        session.end()
        driver.close()
        x.close()
        wm.close()


def run(exe, env, work):
    backend = PeopleFile(work)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        preview = insert(session, backend, ROWS)
        check(any('INSERT INTO "people" ("id", "name", "email", "born")' in p for p in preview), f"the preview: {preview}")
        until("the progress bar", lambda: session.run(SEEN, visible(".testdata-actions progress")), timeout=10)
        until("the insert to end", lambda: not session.run(SEEN, visible(".testdata-actions progress")), timeout=120)
        check(backend.count() == (ROWS, ROWS), f"rows in the file: {backend.count()}")

        click(session, "xpath", "//button[normalize-space() = '+']")
        session.run(APPEARS, visible(".sql-editor textarea"))
        type_into(session, visible(".sql-editor textarea"), "SELECT count(*) AS n FROM people")
        type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")  # Ctrl-Enter
        cells = shows(session, visible(".grid-row[data-row='0'] .grid-cell"), "25")
        check(any(c.replace(",", "") == str(ROWS) for c in cells), f"the grid: {cells}")

        exported = os.path.join(work, "people.sql")
        options = {"entry": '"people"', "count": 1000, "columns": [
            {"name": "name", "values": [{"type": "Custom", "options": {"value": "O'Brien", "raw": False}}]},
            {"name": "email", "values": [{"type": "RandomEmail"}]},
            {"name": "born", "values": [{"type": "RandomDate"}, {"type": "Null"}]}]}
        call(session, "sql_export_batch_insert", {"path": exported, "options": options})
        fresh = os.path.join(work, "fresh.sqlite")
        with sqlite3.connect(fresh) as db:
            db.execute("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT, born DATE)")
        with open(exported, "rb") as sql:
            subprocess.run(["sqlite3", fresh], stdin=sql, check=True, capture_output=True)
        with sqlite3.connect(fresh) as db:
            got = db.execute("SELECT count(*), min(name) FROM people").fetchone()
        check(got == (1000, "O'Brien"), f"the exported statement run by sqlite3: {got}")
        click(session, "css selector", ".tab-strip .tab.on .tab-close")
        answer(session, "Discard")
    finally:
        session.end()
        driver.close()


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "postgres":
        return run_case("closing the database window while test data is inserted", "qx-test-data-close-e2e-",
                        lambda exe, env, work, data_home: close_while_inserting(exe, env))
    return run_case("test data in the database window", "qx-test-data-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
