"""Pending edits of a table view against the actions that read its rows again, with real X input.

    testing/with-xvfb.sh dbus-run-session -- python3 pending_edits_test.py <path of quarnetix> [postgres]

A SQLite table of three rows, one cell edited and not applied. A real click (XTest, under Openbox) on a column's
header and one on ⟳ each ask first: Cancel keeps the edit and the rows as shown. Save on the header's question
applies the edit, then sorts; Discard on ⟳'s drops a second edit and reads the rows again. Python's sqlite3
checks the file after each.

With "postgres", a table on the PostgreSQL test server (QX_PG_* name it): a key that asks the question (Enter in
WHERE, Enter and Space on a header, Enter on ›, Space on ⟳), held down through repeats and released, leaves the
question open until a click answers it, and psql reads the row unchanged; a key pressed on the question answers.
"""
import os
import sqlite3
import sys

from database_window_test import DOUBLE, PRESS, QUESTION, Postgres, connect, set_cell, shows, visible
from desktop_test import WindowManager
from program_test import APPEARS, check, run_case, until
from webdriver import Driver, WebDriverError
from xinput import XInput

FIRST_ROW = visible(".grid-row[data-row='0'] .grid-cell")
HEADER = visible(".grid-head .grid-cell.head")
RELOAD = visible(".table-tab .toolbar button[title='Refresh']")


class Fruit:
    """A file of its own whose rows sort differently by name than by key."""
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "fruit.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT)")
            db.executemany("INSERT INTO fruit VALUES (?, ?)", [(1, "cherry"), (2, "apple"), (3, "banana")])

    def form(self):
        return {"#f-path": self.path}

    def names(self):
        with sqlite3.connect(self.path) as db:
            return [r[0] for r in db.execute("SELECT name FROM fruit ORDER BY id")]


def ask(session, x, css, index=0):
    """A real click on the element; answers the question's text once it shows."""
    x.click(*x.screen_point(session, css, index))
    try:
        return session.run(APPEARS, f"{QUESTION} .message-text")
    except WebDriverError:
        raise AssertionError(f"no question after the click on {css} [{index}]") from None


def answer(session, x, label):
    """A real click on the question's button of that label."""
    labels = shows(session, f"{QUESTION} .message-buttons button", label, True)
    x.click(*x.screen_point(session, f"{QUESTION} .message-buttons button", labels.index(label)))
    shows(session, QUESTION, count=0)


def still_pending(session, what):
    """The edit and the rows as they were: first row id 1 with its edit, nothing sorted, one change to review."""
    row = shows(session, FIRST_ROW, "zebra", True)
    check(row == ["1", "zebra"], f"{what}: the first row {row}")
    check(session.run(APPEARS, visible(".grid-cell.edited")) == "zebra", f"{what}: the edit is marked")
    check(not session.run("const [css, done] = arguments; done(!!document.querySelector(css));",
                           visible(".sort-mark")),
          f"{what}: no sort")
    shows(session, visible(".table-tab .toolbar .btn.primary"), "Review 1 change", True)


def run(exe, env, work):
    backend = Fruit(work)
    wm = WindowManager(env)
    driver = Driver(env)
    x = XInput(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, backend)
        shows(session, ".schema-tree .tree-item", "fruit")
        session.run(PRESS, ".schema-tree .tree-item", 0, DOUBLE)
        shows(session, FIRST_ROW, "cherry", True)
        set_cell(session, 0, 1, "zebra")

        # The header's click and ⟳ ask first; Cancel keeps the edit and the rows shown, and writes nothing.
        question = ask(session, x, HEADER, 1)
        check("“fruit” has changes that are not saved yet" in question and "read again" in question,
              f"the header's question: {question!r}")
        answer(session, x, "Cancel")
        still_pending(session, "Cancel after the header's click")
        ask(session, x, RELOAD)
        answer(session, x, "Cancel")
        still_pending(session, "Cancel after ⟳")
        check(backend.names() == ["cherry", "apple", "banana"], f"nothing written: {backend.names()}")

        # Save applies the edit, then the header's click sorts by name.
        ask(session, x, HEADER, 1)
        answer(session, x, "Save")
        check(backend.names() == ["zebra", "apple", "banana"], f"the edit applied: {backend.names()}")
        row = shows(session, FIRST_ROW, "apple", True)
        check(row == ["2", "apple"], f"sorted by name after the apply: {row}")
        session.run(APPEARS, visible(".sort-mark"))
        shows(session, visible(".table-tab .toolbar .btn.primary"), "Review 0 changes", True)

        # Discard drops a second edit and ⟳ reads the rows again.
        set_cell(session, 0, 1, "apricot")
        ask(session, x, RELOAD)
        answer(session, x, "Discard")
        row = shows(session, FIRST_ROW, "apple", True)
        check(row == ["2", "apple"], f"the rows read again: {row}")
        shows(session, visible(".grid-cell.edited"), count=0)
        check(backend.names() == ["zebra", "apple", "banana"], f"the discarded edit not written: {backend.names()}")
    finally:
        session.end()
        driver.close()
        x.close()
        wm.close()


class PostgresFruit(Postgres):
    """A database of its own on the test server: 1,200 rows, so that › has a page to go to."""
    LEDGER = "qx_e2e_pending_keys"

    def __init__(self):
        self.client(None, f"DROP DATABASE IF EXISTS {self.LEDGER}")
        self.client(None, f"CREATE DATABASE {self.LEDGER}")
        self.client(self.LEDGER, "CREATE TABLE fruit (id integer PRIMARY KEY, name text);"
                                 "INSERT INTO fruit SELECT i, 'fruit ' || i FROM generate_series(1, 1200) i")

    def first(self):
        return self.client(self.LEDGER, "SELECT name FROM fruit WHERE id = 1").strip()


# Counts the keyups of a key the page sees; a keyup of Shift after the keys under test says those were handled.
KEYUPS = """
const [key, done] = arguments;
if (!window.__keyups) {
  window.__keyups = {};
  addEventListener('keyup', (e) => { window.__keyups[e.key] = (window.__keyups[e.key] || 0) + 1; }, true);
}
done(window.__keyups[key] || 0);
"""
FOCUS = "const [css, index, done] = arguments; document.querySelectorAll(css)[index].focus(); done(document.activeElement.textContent);"
PAGER = visible(".pager button")


def handled(session, x):
    """Returns once every key sent so far has reached the page: a Shift pressed after them has."""
    before = session.run(KEYUPS, "Shift")
    x.chord("shift")
    until("the page to see Shift's keyup", lambda: session.run(KEYUPS, "Shift") > before, timeout=30)


def hold(x, key, repeats=4):
    """The key held down: its first press and the repeats a held key sends, then its release."""
    for _ in range(1 + repeats):
        x.key(key, True)
    x.key(key, False)


def keys_answer_nothing(exe, env):
    backend = PostgresFruit()
    wm = WindowManager(env)
    driver = Driver(env)
    x = XInput(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, backend)
        shows(session, ".schema-tree .tree-item", "fruit")
        session.run(PRESS, ".schema-tree .tree-item", 0, DOUBLE)
        shows(session, FIRST_ROW, "fruit 1", True)
        shows(session, visible(".pager"), "Page 1 of 3")
        set_cell(session, 0, 1, "zebra")
        session.run(KEYUPS, "Shift")

        where = visible(".table-tab .toolbar input")
        x.click(*x.screen_point(session, where))
        x.type_text("id between 1 and 2000")

        def focus(css, index=0):
            return lambda: session.run(FOCUS, css, index)

        cases = [("Enter in WHERE", lambda: x.click(*x.screen_point(session, where)), "Return"),
                 ("Enter on a header", focus(HEADER, 1), "Return"),
                 ("Space on a header", focus(HEADER, 1), "space"),
                 ("Enter on ›", focus(PAGER, 1), "Return"),
                 ("Space on ⟳", focus(RELOAD), "space")]
        for what, to, key in cases:
            to()
            hold(x, key)
            try:
                session.run(APPEARS, f"{QUESTION} .message-text")
            except WebDriverError:
                raise AssertionError(f"{what}: no question open after the key's release; "
                                     f"psql reads row 1 as {backend.first()!r}") from None
            handled(session, x)
            check(session.run("const [css, done] = arguments; done(document.querySelectorAll(css).length);",
                              QUESTION) == 1,
                  f"{what}: the question is still open once the key's press, repeats and release were handled")
            check(backend.first() == "fruit 1", f"{what}: psql reads row 1 as {backend.first()!r}")
            answer(session, x, "Cancel")
            still_pending(session, what)

        # A key pressed on the question answers it: Enter on Save applies the edit, then ⟳ reads the rows again.
        focus(RELOAD)()
        x.chord("space")
        session.run(APPEARS, f"{QUESTION} .message-text")
        handled(session, x)
        x.chord("Return")
        shows(session, QUESTION, count=0)
        until("psql to read the edit", lambda: backend.first() == "zebra", timeout=30)
    finally:
        session.end()
        driver.close()
        x.close()
        wm.close()


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "postgres":
        return run_case("a key that asks about pending edits answers nothing", "qx-pending-keys-e2e-",
                        lambda exe, env, work, data_home: keys_answer_nothing(exe, env))
    return run_case("pending edits asked about before a table's rows are read again", "qx-pending-edits-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
