"""The menus the pages open, met with real X input on the real program under a window manager.

    testing/with-xvfb.sh dbus-run-session -- python3 menu_test.py <path of quarnetix> [sqlite|postgres|mariadb]

A click on the connections page's add button and a right-click on a table in the tree each open a menu at the
pointer, holding the pointer and keyboard; Escape closes it and lets both go. Test Data, chosen from the
keyboard, opens the test-data tab, which inserts 100 rows that the engine's own client counts; once the table
gains a column, asking for its test data again shows that column and fills it. Open, chosen by a click, shows the table; a cell's menu copies the cell (keyboard) and a
column header's menu opens the settings window (click). The Menu key and Shift+F10 open a focused cell's,
column header's and table's menu at it, the pointer far away, and a cell's in the bottom row of the maximised
window above it. A menu asked for in the settings window, which no
input reached, opens at the pointer though a key was the database window's latest press, and closes when its
window does. The program logs no GTK warning meanwhile.
"""
import os
import sqlite3
import sys
import time

from database_window_test import MariaDb, Postgres, connect, shows, visible
from desktop_test import WindowManager
from program_test import RENDERED, call, call_json, check, click, run_case, until, window_showing
from test_data_test import SEEN, SET_VALUE
from webdriver import Driver
from xinput import XInput

ROWS = 100

# The index of the tree's entry for a table.
TREE_ITEM = """
const items = [...document.querySelectorAll('.schema-tree .tree-item')];
arguments[arguments.length - 1](items.findIndex(e => e.textContent.includes(arguments[0])));
"""

# The text of the index-th element matching the selector once it has some (the grid fills its rows as they come).
FILLED = """
const [css, index, done] = arguments;
const look = () => {
  const e = document.querySelectorAll(css)[index];
  e && e.textContent.trim() ? done(e.textContent.trim()) : requestAnimationFrame(look);
};
look();
"""


class SqlitePeople:
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "people.sqlite")
        self.run("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT)")

    def form(self):
        return {"#f-path": self.path}

    def run(self, sql):
        with sqlite3.connect(self.path) as db:
            return db.execute(sql).fetchall()

    def count(self, expression):
        return int(self.run(f"SELECT count({expression}) FROM people")[0][0])


class ServerPeople:
    """A database of its own on the test server, made and counted with the server's command-line client."""
    LEDGER = "qx_e2e_menus"

    def __init__(self):
        self.client(None, f"DROP DATABASE IF EXISTS {self.LEDGER}")
        self.client(None, f"CREATE DATABASE {self.LEDGER}")
        self.run(self.PEOPLE)

    def run(self, sql):
        return self.client(self.LEDGER, sql)

    def count(self, expression):
        return int(self.run(f"SELECT count({expression}) FROM people").strip())


class PostgresPeople(ServerPeople, Postgres):
    PEOPLE = "CREATE TABLE people (id serial PRIMARY KEY, name text NOT NULL, email text)"


class MariaDbPeople(ServerPeople, MariaDb):
    PEOPLE = "CREATE TABLE people (id INT AUTO_INCREMENT PRIMARY KEY, name TEXT NOT NULL, email TEXT)"


BACKENDS = {"sqlite": SqlitePeople, "postgres": lambda work: PostgresPeople(),
            "mariadb": lambda work: MariaDbPeople()}


class Menus:
    """Real clicks and keys on the program's display, and what they leave on it."""

    def __init__(self, x, session):
        self.x = x
        self.session = session

    def open(self, css, index=0, button=3):
        """Clicks the element (the right button by default); the menu's box once it shows at the pointer."""
        at = self.x.screen_point(self.session, css, index)
        self.x.click(*at, button=button)
        menu = until(f"a menu on a right-click of {css}", lambda: self.x.popup_menus(), timeout=10)[0]
        check(abs(menu[0] - at[0]) <= 8 and abs(menu[1] - at[1]) <= 8,
              f"the menu of {css} opens at the pointer {at}: {menu}")
        check(self.x.grabbed() == ["pointer", "keyboard"], f"an open menu holds the pointer and keyboard: {self.x.grabbed()}")
        return menu

    def keys(self, *names):
        for name in names:
            self.x.chord(name)
        self.closed()

    def click(self, menu, item, items):
        """Clicks the item-th of `items` equal rows (no separators) in the menu's box."""
        x, y, width, height = menu
        self.x.click(x + width / 2, y + height * (item + 0.5) / items)
        self.closed()

    def closed(self):
        until("the menu to close", lambda: not self.x.popup_menus(), timeout=10)
        until("the pointer and keyboard let go", lambda: not self.x.grabbed(), timeout=10)


def table_menu(menus, session, table):
    index = session.run(TREE_ITEM, table)
    check(index >= 0, f"{table} in the tree")
    return menus.open(".schema-tree .tree-item", index)


def insert_rows(session):
    session.run(SET_VALUE, visible(".testdata-actions input[type=number]"), str(ROWS))
    click(session, "xpath", "//div[contains(@class, 'tab-body') and not(@hidden)]"
                            "//div[contains(@class, 'testdata-actions')]/button[normalize-space() = 'Insert']")
    until("the insert to end", lambda: not session.run(SEEN, visible(".testdata-actions progress")), timeout=120)


def test_data(menus, session, backend):
    # Escape closes the menu and lets the pointer go; the page goes on answering.
    table_menu(menus, session, "people")
    menus.keys("Escape")
    shows(session, ".schema-tree .tree-item", "people")

    # Up from no choice reaches the last entry, Test Data.
    table_menu(menus, session, "people")
    menus.keys("Up", "Return")
    shows(session, visible(".testdata-preview"), "-- Example")
    insert_rows(session)
    check(backend.count("*") == ROWS, f"rows counted by the engine's client: {backend.count('*')}")

    # The table changes: asked for again, the tab reads its columns afresh and fills the new one.
    backend.run("ALTER TABLE people ADD COLUMN nickname VARCHAR(40)")
    table_menu(menus, session, "people")
    menus.keys("Up", "Return")
    columns = shows(session, visible(".testdata-columns tbody td:nth-child(2)"), "nickname", True)
    check(columns == ["id", "name", "email", "nickname"], f"the tab's columns after the change: {columns}")
    insert_rows(session)
    counted = backend.count("*"), backend.count("nickname")
    check(counted == (2 * ROWS, ROWS), f"rows and nicknames counted by the engine's client: {counted}")


def grid_menus(menus, session, x):
    # Open, the first of three entries, by a click: the table's rows show.
    menu = table_menu(menus, session, "people")
    menus.click(menu, 0, 3)
    cell = visible(".grid-row[data-row='0'] .grid-cell")
    name = session.run(FILLED, cell, 1)
    x.click(*x.screen_point(session, cell, 1))
    shows(session, visible(".grid-row[data-row='0'] .grid-cell.focus"))

    # A cell's menu: View cell, then Copy cell, chosen from the keyboard.
    menus.open(cell, 1)
    menus.keys("Down", "Down", "Return")
    copied = []
    try:
        until("the cell on the clipboard",
              lambda: copied.append(call_json(session, "shell:clipboard_read_text")) or copied[-1] == name, timeout=10)
    except AssertionError:
        raise AssertionError(f"the cell {name!r} on the clipboard: {copied[-1]!r}") from None

    # A column header's one entry, clicked, opens the settings window at its table page.
    database = session.handles()
    menu = menus.open(visible(".grid-head .grid-cell.head"), 1)
    menus.click(menu, 0, 1)
    until("the settings window", lambda: window_showing(session, "settings.html"))
    # Closed before its page may have asked to be shown (a busy machine): it must not show up later, over the
    # database window, and keep the keyboard from it.
    session.call("DELETE", "/window")
    until("the settings window to close", lambda: len(session.handles()) == 1)
    session.switch(database[0])


# The window's box on the screen: [left, top, right, bottom].
WINDOW_BOX = """
const done = arguments[arguments.length - 1];
done([window.screenX, window.screenY, window.screenX + window.outerWidth, window.screenY + window.outerHeight]);
"""


def far_from(session, box):
    """A point inside the window, in the corner farthest from the box."""
    left, top, right, bottom = session.run(WINDOW_BOX)
    x = left + 30 if (box[0] + box[2]) / 2 > (left + right) / 2 else right - 30
    y = top + 30 if (box[1] + box[3]) / 2 > (top + bottom) / 2 else bottom - 30
    return x, y


# What the page saw of the keyboard: whether it has it, and its focused element.
FOCUSED = """
const done = arguments[arguments.length - 1];
done([document.hasFocus(), document.activeElement.className]);
"""


# The window's height and the screen's, and the last row the grid shows whole above its bottom edge.
BOTTOM_ROW = """
const done = arguments[arguments.length - 1];
const g = document.querySelector('.tab-body:not([hidden]) .grid-scroll'), box = g.getBoundingClientRect();
const rows = [...g.querySelectorAll('.grid-row')].filter(r => r.getBoundingClientRect().bottom <= box.top + g.clientHeight);
done([window.outerHeight, screen.height, Math.max(...rows.map(r => Number(r.dataset.row)))]);
"""


def bottom_row(session, x):
    """Maximised, the window reaches the screen's bottom edge: a menu below its bottom row has no room there. The
    window's height changes before the page is laid out again, so the wait is for the row itself to be near the
    screen's bottom, less than a menu's height from it."""
    call(session, "shell:window_toggle_maximize", {})

    def near_the_bottom():
        height, screen, row = session.run(BOTTOM_ROW)
        if height < screen - 2:
            return None
        box = x.screen_box(session, visible(f".grid-row[data-row='{row}'] .grid-cell"), 1)
        return [row] if screen - box[3] < 100 else None
    return until("the window maximised and its bottom row near the screen's bottom", near_the_bottom, timeout=20)[0]


def still_at_the_bottom(session, x):
    """The bottom row once more after the click: the window can leave its maximised place as the window manager
    takes the click in, and then the cell has room below it. Maximised again if it stays away."""
    def near():
        height, screen, row = session.run(BOTTOM_ROW)
        box = x.screen_box(session, visible(f".grid-row[data-row='{row}'] .grid-cell"), 1)
        return [row] if height >= screen - 2 and screen - box[3] < 100 else None
    try:
        return until("the bottom row near the screen's bottom after the click", near, timeout=5)[0]
    except AssertionError:
        return bottom_row(session, x)


DOUBLE_CLICK_S = 0.5


def near_the_screen_bottom(session, x, css):
    height, screen, _ = session.run(BOTTOM_ROW)
    return height >= screen - 2 and screen - x.screen_box(session, css, 1)[3] < 100


def keyboard_menus(menus, session, x, table):
    """The Menu key and Shift+F10 open the focused element's menu below it, wherever the pointer is, or above
    it without room below (a cell in the bottom row of the maximised window)."""
    targets = [("a cell", visible(".grid-row[data-row='0'] .grid-cell"), 1),
               ("a column header", visible(".grid-head .grid-cell.head"), 1),
               ("a table in the tree", ".schema-tree .tree-item", session.run(TREE_ITEM, table)),
               ("a cell at the window's bottom", None, 1)]
    for what, css, index in targets:
        at_bottom = css is None
        if at_bottom:
            css = visible(f".grid-row[data-row='{bottom_row(session, x)}'] .grid-cell")
        for attempt in range(3):
            x.click(*x.screen_point(session, css, index))
            # The window manager gives the window the keyboard on the click, in its own time.
            until(f"the window to have the keyboard after a click on {what}", lambda: session.run(HAS_FOCUS))
            if not at_bottom:
                break
            row = still_at_the_bottom(session, x)
            if css == visible(f".grid-row[data-row='{row}'] .grid-cell") and near_the_screen_bottom(session, x, css):
                break
            # The click met a window that had left its maximised place: the cell chosen is the new bottom one,
            # clicked once the double-click time is over.
            css = visible(f".grid-row[data-row='{row}'] .grid-cell")
            time.sleep(DOUBLE_CLICK_S)
        for keys in (("menu",), ("shift", "F10")):
            box = x.screen_box(session, css, index)
            pointer = far_from(session, box)
            x.move(*pointer)
            x.chord(*keys)
            try:
                menu = until(f"the menu of {what} from {'+'.join(keys)}", lambda: x.popup_menus(), timeout=10)[0]
            except AssertionError as e:
                raise AssertionError(f"{e}; the page's focus: {session.run(FOCUSED)}") from None
            mx, my, _, mh = menu
            below, above = abs(my - box[3]) <= 8, abs(my + mh - box[1]) <= 8
            check(box[0] - 8 <= mx <= box[2] and (above if at_bottom else below or above),
                  f"{'+'.join(keys)} opens the menu of {what} {box} {'above' if at_bottom else 'at'} it, "
                  f"the pointer at {pointer}: {menu}")
            check(abs(mx - pointer[0]) + abs(my - pointer[1]) > 100, f"the menu of {what} is not at the pointer {pointer}: {menu}")
            check(x.grabbed() == ["pointer", "keyboard"], f"an open menu holds the pointer and keyboard: {x.grabbed()}")
            menus.keys("Escape")


HAS_FOCUS = "arguments[arguments.length - 1](document.hasFocus());"

# Asks the shell for a menu, anchored at the focused element, and answers at once; the menu's choice is kept in
# window.__qxMenu once it comes.
ASK_MENU = """
const done = arguments[arguments.length - 1];
const e = document.activeElement, r = e.getBoundingClientRect();
window.__qxMenu = undefined;
fetch('quarnetix://app/__invoke/shell%3Amenu_popup', {method: 'POST', body: JSON.stringify(
    {items: [{id: 'a', label: 'One'}, {id: 'b', label: 'Two'}], anchor: {x: r.left, y: r.top, width: r.width, height: r.height}})})
  .then(r => r.text()).then(t => window.__qxMenu = t, e => window.__qxMenu = String(e));
done([e.tagName, window.screenX + r.left, window.screenY + (window.outerHeight - window.innerHeight) + r.bottom]);
"""
CLOSE_WINDOW = """
const done = arguments[arguments.length - 1];
fetch('quarnetix://app/__invoke/shell%3Awindow_close', {method: 'POST', body: '{}'}).then(r => done(r.status), e => done(String(e)));
"""
FOCUS_FIRST = "const e = document.querySelector('input, select, button'); e.focus(); arguments[arguments.length - 1](!!e);"


def another_window(menus, session, x):
    """A window's menus go by its own presses and go with it: in the settings window, which no input has
    reached, a menu asked for after a key opened the database window's menu opens at the pointer; closing the
    window closes its open menu and lets the pointer and keyboard go."""
    database = session.call("GET", "/window")
    call(session, "show_settings_window", {})
    until("the settings window", lambda: window_showing(session, "settings.html"))
    session.run(RENDERED, "#root")
    check(session.run(FOCUS_FIRST), "a focusable element in the settings window")
    box = x.screen_box(session, ":focus")
    pointer = far_from(session, box)
    x.move(*pointer)
    tag, left, bottom = session.run(ASK_MENU)
    menu = until("the settings window's menu", lambda: x.popup_menus(), timeout=10)[0]
    check(abs(menu[0] - pointer[0]) <= 8 and abs(menu[1] - pointer[1]) <= 8,
          f"the settings window's menu opens at the pointer {pointer}, not at its focused {tag} {box}: {menu}")
    check(x.grabbed() == ["pointer", "keyboard"], f"an open menu holds the pointer and keyboard: {x.grabbed()}")
    session.run(CLOSE_WINDOW)
    menus.closed()
    until("the settings window to close", lambda: len(session.handles()) == 1)
    session.switch(database)


def run(exe, env, work, engine):
    backend = BACKENDS[engine](work)
    errors = os.path.join(work, "program.err")
    wm = WindowManager(env)
    driver = Driver(env, errors=errors)
    x = XInput(env)
    session = driver.session(exe, ["--automation"])
    try:
        # A menu opened by a button's click: the connections page's add button.
        session.run(RENDERED, "#root")
        Menus(x, session).open(".sidebar-top .btn.icon", button=1)
        Menus(x, session).keys("Escape")
        connect(session, backend)
        shows(session, ".schema-tree .tree-item", "people")
        menus = Menus(x, session)
        test_data(menus, session, backend)
        grid_menus(menus, session, x)
        keyboard_menus(menus, session, x, "people")
        another_window(menus, session, x)
    finally:
        session.end()
        driver.close()
        x.close()
        wm.close()
    with open(errors, errors="replace") as f:
        warned = [line.strip() for line in f if "Gtk-WARNING" in line or "Gtk-CRITICAL" in line]
    check(not warned, f"GTK warnings from the program: {warned}")


def main():
    engine = sys.argv[2] if len(sys.argv) > 2 else "sqlite"
    return run_case(f"the pages' menus with real input on {engine}", "qx-menu-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work, engine))


if __name__ == "__main__":
    sys.exit(main())
