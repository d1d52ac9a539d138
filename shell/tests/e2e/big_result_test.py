"""A result of 1,000,000 rows in the database window of the real program.

    testing/with-xvfb.sh dbus-run-session -- python3 big_result_test.py <path of quarnetix>

The reply is far larger than one piece of the bridge, so it travels as pieces fetched in parallel into the
results worker. The rows show, the grid scrolls to the last one, and once the tab is closed the worker holds
no result.
"""
import os
import sqlite3
import sys

from database_window_test import SCROLL_END, answer, connect, shows, visible
from program_test import APPEARS, check, click, run_case, type_into, until
from webdriver import Driver, WebDriverError

ROWS = 1_000_000

HELD = "const done = arguments[arguments.length - 1]; window.__QX_RESULTS_HELD().then(done, e => done(String(e)));"


class BigFile:
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "big.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL, code INTEGER, note TEXT)")
            db.execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) "
                       "INSERT INTO t SELECT x, 'name ' || x, x * 0.25, x % 1000, 'note ' || (x % 97) FROM c", (ROWS,))

    def form(self):
        return {"#f-path": self.path}


def patiently(probe, tries=4):
    """A page-side wait may outlast WebDriver's 30 s script limit on a loaded machine: try again."""
    for attempt in range(tries):
        try:
            return probe()
        except WebDriverError as e:
            if "script timeout" not in str(e) or attempt == tries - 1:
                raise


def run(exe, env, work):
    backend = BigFile(work)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, backend)
        shows(session, ".schema-tree .tree-item", "t")
        click(session, "xpath", "//button[normalize-space() = '+'] | //div[@class = 'db-status']/button")
        session.run(APPEARS, visible(".sql-editor textarea"))
        type_into(session, visible(".sql-editor textarea"), "SELECT * FROM t ORDER BY id")
        type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")  # Ctrl-Enter
        first = patiently(lambda: shows(session, visible(".grid-row[data-row='0'] .grid-cell"), "name 1", True))
        check(first[:2] == ["1", "name 1"], f"the first row: {first}")
        stats = patiently(lambda: shows(session, visible(".grid-stats"), " ms"))
        check(any("1,000,000" in s or "1000000" in s for s in stats), f"the row count: {stats}")

        session.run(SCROLL_END, visible(".grid-scroll"))
        last = patiently(lambda: shows(session, visible(f".grid-row[data-row='{ROWS - 1}'] .grid-cell"), f"name {ROWS}", True))
        check(last[0].replace(",", "") == str(ROWS), f"the last row: {last}")
        check(session.run(HELD) == 1, "the worker holds the one result")

        click(session, "css selector", ".tab-strip .tab-close")
        answer(session, "Discard")  # the editor's SQL was never saved
        until("the worker to let the result go", lambda: session.run(HELD) == 0)
    finally:
        session.end()
        driver.close()


def main():
    return run_case("a million rows in the database window", "qx-big-result-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
