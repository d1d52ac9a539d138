"""The database window from the keyboard alone: real keys through XTest under Openbox, the pointer never used.

    testing/with-xvfb.sh dbus-run-session -- python3 keyboard_test.py <path of quarnetix>

On a SQLite file of two tables, F6 enters the tree at its one tab stop; Down moves to the second table, the Menu
key opens its menu at it and Escape closes it, Enter opens the table. F6 goes on to the table's grid, Tab to the
column headers (focused without sorting), Right to the second column, whose Enter and Space sort it as clicks
do; Down returns to the cells, whose Menu key copies a cell. Ctrl+T opens a second tab, F6 and F6 again reach
its editor through the tree, typing and Ctrl+Enter run a statement there, Tab stays in the editor while F6
leaves it for the result's grid, and Shift+F6 comes back.
"""
import os
import sqlite3
import sys
import time

from database_window_test import shows, visible
from desktop_test import WindowManager
from grid_drag_test import open_window
from program_test import APPEARS, call_json, check, run_case, until
from webdriver import Driver
from xinput import XInput

NAMES = ["Grace", "Ada", "Linus", "Barbara", "Edsger"]

# The focused element, if it matches the selector: its text (the tree item's name, a header's column), else null.
FOCUSED = """
const [css, done] = arguments;
const e = document.activeElement;
done(document.hasFocus() && e && e.matches(css) ? (e.textContent || '').trim() || e.tagName : null);
"""
TABS = "arguments[0](document.querySelectorAll('.tab-strip .tab').length);"
HAS_FOCUS = "arguments[arguments.length - 1](document.hasFocus());"
# The texts of the given column's cells in the grid on show, top to bottom, once its first row has a value.
COLUMN = """
const [column, done] = arguments;
const look = () => {
  const rows = [...document.querySelectorAll('.tab-body:not([hidden]) .grid-row')]
    .sort((a, b) => a.dataset.row - b.dataset.row)
    .map(r => r.querySelectorAll('.grid-cell')[column]?.textContent.trim() ?? '');
  rows.length && rows[0] ? done(rows) : requestAnimationFrame(look);
};
look();
"""


def make_file(work):
    path = os.path.join(work, "staff.sqlite")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE a_notes (id INTEGER PRIMARY KEY, memo TEXT)")
        db.execute("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL)")
        db.executemany("INSERT INTO people (name) VALUES (?)", ((n,) for n in NAMES))
    return path


class Staff:
    def __init__(self, path):
        self.path = path

    def config(self):
        return {"type": "SQLite", "options": {"path": self.path, "readonly": False, "initial": None}}


class Keys:
    """Real presses, each followed by a wait for where the focus must land."""

    def __init__(self, x, session):
        self.x = x
        self.session = session

    def press(self, *chord, then=None, what="", lands=None):
        """`lands` tests the focused element's text: the wait goes on until it holds, as a key that moves the focus
        within one widget leaves the selector matching before and after the move."""
        self.x.chord(*chord)
        if then:
            return self.focus(then, f"{'+'.join(chord)}: {what}", lands)
        return None

    def focus(self, css, what, lands=None):
        def landed():
            text = self.session.run(FOCUSED, css)
            return text if text and (lands is None or lands(text)) else None
        try:
            return until(what, landed, timeout=20)
        except AssertionError:
            now = self.session.run("const e = document.activeElement; arguments[0](e && e.outerHTML.slice(0, 200));")
            raise AssertionError(f"{what}: the focus is not on {css} but on {now}") from None

    def menu(self, choose, what):
        """The Menu key opens the focused element's menu, which holds the keyboard; `choose` are the keys that
        then pick an entry or close it."""
        self.x.chord("menu")
        until(f"the menu of {what}", lambda: self.x.popup_menus(), timeout=10)
        check(self.x.grabbed() == ["pointer", "keyboard"], f"the menu of {what} holds the keyboard: {self.x.grabbed()}")
        for key in choose:
            self.x.chord(key)
        until(f"the menu of {what} to close", lambda: not self.x.popup_menus() and not self.x.grabbed(), timeout=10)


def tree_and_table(keys, session):
    item = ".schema-tree .tree-item"
    first = keys.press("F6", then=f"{item}[tabindex='0']", what="the tree's tab stop")
    check("a_notes" in first, f"F6 enters the tree at its first table: {first}")
    keys.press("down", then=item, what="the next table, people", lands=lambda text: text.endswith("people"))
    keys.menu(["Escape"], "the table in the tree")
    keys.focus(f"{item}[tabindex='0']", "the table keeps the focus and is the tree's tab stop after its menu",
               lands=lambda text: text.endswith("people"))
    keys.press("enter")
    shows(session, ".tab-strip .tab.on", "people")
    check(session.run(COLUMN, 1) == NAMES, "the table opens in key order")


def sort_and_copy(keys, session):
    grid = visible(".grid-scroll")
    keys.press("F6", then=grid, what="the table's grid after the tree")
    head = visible(".grid-head .grid-cell.head")
    check(keys.press("tab", then=head, what="the header row").startswith("id"), "Tab reaches the first header")
    check(session.run(COLUMN, 1) == NAMES, "focusing a header sorts nothing")
    keys.press("right", then=head, what="the next header, name", lands=lambda text: text.startswith("name"))
    for key, want, mark in (("enter", sorted(NAMES), "▲"), ("space", sorted(NAMES, reverse=True), "▼")):
        keys.press(key)
        until(f"{key} to sort by name", lambda: session.run(COLUMN, 1) == want, timeout=20)
        shows(session, visible(".grid-head .grid-cell.head .sort-mark"), mark, True)
        keys.focus(head, f"the header keeps the focus after {key}")
    keys.press("down", then=grid, what="the cells below the header")
    shows(session, visible(".grid-row[data-row='0'] .grid-cell.focus"), want[0], True)
    # View cell, Copy cell, ...
    keys.menu(["Down", "Down", "Return"], "the focused cell")
    copied = []
    until("the cell on the clipboard",
          lambda: copied.append(call_json(session, "shell:clipboard_read_text")) or copied[-1] == want[0], timeout=10)


def second_tab(keys, session, x):
    x.chord("ctrl", "t")
    until("a second tab", lambda: session.run(TABS) == 2, timeout=20)
    session.run(APPEARS, visible(".sql-editor textarea"))
    editor = visible(".sql-editor textarea")
    keys.press("F6", then=".schema-tree .tree-item", what="the tree, from the focus the closed view left")
    keys.press("F6", then=editor, what="the second tab's editor after the tree")
    x.type_text("SELECT count(*) AS n FROM people")
    x.chord("Escape")  # the completion list, if it shows
    x.chord("ctrl", "Return")
    shows(session, visible(".results .grid-body .grid-cell"), str(len(NAMES)), True)
    x.chord("tab")
    time.sleep(0.3)
    keys.focus(editor, "Tab inserts into the editor, which keeps the focus")
    keys.press("F6", then=visible(".results .grid-scroll"), what="the result's grid after the editor")
    keys.press("shift", "F6", then=editor, what="the editor again, before the grid")


def run(exe, env, work):
    path = make_file(work)
    wm = WindowManager(env)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    x = XInput(env)
    try:
        open_window(session, Staff(path))
        shows(session, ".schema-tree .tree-item", "people")
        until("the window to have the keyboard", lambda: session.run(HAS_FOCUS))
        keys = Keys(x, session)
        tree_and_table(keys, session)
        sort_and_copy(keys, session)
        second_tab(keys, session, x)
    finally:
        x.close()
        session.end()
        driver.close()
        wm.close()


def main():
    return run_case("the database window from the keyboard alone", "qx-keyboard-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
