"""Test data in the database window of the real program, on a SQLite file.

    testing/with-xvfb.sh dbus-run-session -- python3 test_data_test.py <path of quarnetix>

The table's menu in the tree opens the test-data tab; its preview shows generated rows, Insert sends 25,000
rows in slices with a progress bar, and the rows are seen in the grid and in the file. The export of the same
description is a statement that sqlite3 itself runs.
"""
import os
import sqlite3
import subprocess
import sys

from connection_url_test import CHOOSE
from database_window_test import answer, connect, shows, visible
from program_test import APPEARS, call, check, click, run_case, type_into, until
from webdriver import Driver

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


def run(exe, env, work):
    backend = PeopleFile(work)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, backend)
        shows(session, ".schema-tree .tree-item", "people")
        session.run(CHOOSE, "testdata")
        session.run(CONTEXT_MENU, "people")
        preview = shows(session, visible(".testdata-preview"), "-- Example")
        check(any('INSERT INTO "people" ("id", "name", "email", "born")' in p for p in preview), f"the preview: {preview}")

        session.run(SET_VALUE, visible(".testdata-actions input[type=number]"), str(ROWS))
        click(session, "xpath", "//div[contains(@class, 'testdata-actions')]/button[normalize-space() = 'Insert']")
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
    return run_case("test data in the database window", "qx-test-data-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
