"""End to end: a table view whose row count does not come keeps its rows and says so in words.

    testing/with-xvfb.sh dbus-run-session -- python3 table_count_test.py <path of quarnetix> sqlite|wae|r2 \
        [<path of sql-services-fake>] [<screenshot file>]

sqlite: a view whose first 500 rows read well but whose COUNT(*) fails (a row past them overflows an integer): the
first page shows, the footer gives the count's error, and Next stays offered since the page came back full.
wae, r2: the project's Workers Analytics Engine and R2 SQL fake answers a table's rows and its COUNT(*) with no
row at all (as the Databricks fake does): the table shows its catalog columns, the footer says no count came, and
no script error shows.
"""
import os
import sqlite3
import subprocess
import sys

from database_window_test import DOUBLE, PRESS, choose, connect, shows, visible
from program_test import check, run_case
from screen import screen_rgb, write_png
from webdriver import Driver

# The view's rows past the 500th stop any statement that reads them.
RISKY = "CREATE VIEW risky AS SELECT * FROM entries WHERE CASE WHEN id > 500 THEN abs(-9223372036854775808) ELSE 1 END"


class SqliteFile:
    tile = "SQLite"
    table = "risky"
    column = "memo"
    footer = "Rows not counted: integer overflow"
    first_cell = "1"
    full_page = True
    namespace = None

    def __init__(self, work):
        self.path = os.path.join(work, "ledger.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE entries (id INTEGER PRIMARY KEY, memo TEXT)")
            db.executemany("INSERT INTO entries VALUES (?, ?)", ((i, f"memo {i}") for i in range(1, 1001)))
            db.execute(RISKY)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass

    def form(self):
        return {"#f-path": self.path}


class ServicesFake:
    """The SQL services fake program, reached through QX_CLOUDFLARE_API_ORIGIN."""
    footer = "Rows not counted: the server sent no count"
    first_cell = None
    full_page = False

    def __init__(self, program):
        self.program = program

    def __enter__(self):
        self.proc = subprocess.Popen([self.program, "--token", "tok"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.origin = f"http://127.0.0.1:{int(self.proc.stdout.readline())}"
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=30)


class AnalyticsEngine(ServicesFake):
    tile = "Workers Analytics Engine"
    table = "clicks"
    column = "dataset"
    namespace = None

    def form(self):
        return {"#f-account_id": "acc", "#f-api_token": "tok"}


class R2Sql(ServicesFake):
    tile = "R2 SQL"
    table = "requests"
    column = "path"
    namespace = "logs"

    def form(self):
        return {"#f-account_id": "acc", "#f-bucket_name": "b", "#f-api_token": "tok"}


BACKENDS = {"sqlite": SqliteFile, "wae": AnalyticsEngine, "r2": R2Sql}


def run(exe, env, backend, shot):
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, backend)
        if backend.namespace:
            shows(session, ".schema-tree .namespace-select option", backend.namespace, True)
            choose(session, ".namespace-select", backend.namespace)
        tree = shows(session, ".schema-tree .tree-item", backend.table)
        session.run(PRESS, ".schema-tree .tree-item", tree.index(next(t for t in tree if backend.table in t)), DOUBLE)
        footer = shows(session, visible(".pager .uncounted"), backend.footer, True)
        check(footer == [backend.footer], f"the footer: {footer}")
        check(shows(session, visible(".pager span"), "Page 1", True)[0] == "Page 1", "the page without a count of pages")
        heads = shows(session, visible(".grid-cell.head"), backend.column)
        check(any(backend.column in h for h in heads), f"the table's columns show: {heads}")
        if backend.first_cell is not None:
            first = shows(session, visible(".grid-row[data-row='0'] .grid-cell"), backend.first_cell, True)
            check(first[0] == backend.first_cell, f"the first page's rows stay: {first}")
        errors = session.run("arguments[0](document.querySelectorAll('.tab-body:not([hidden]) .result-error').length);")
        check(errors == 0, "no error in place of the rows")
        enabled = session.run("arguments[0](!document.querySelectorAll("
                              "'.tab-body:not([hidden]) .pager button')[1].disabled);")
        check(enabled == backend.full_page, f"Next offered only after a full page: {enabled}")
        if shot:
            write_png(shot, *screen_rgb(env))
    finally:
        session.end()
        driver.close()


def main():
    kind = sys.argv[2]
    rest = sys.argv[3:]
    fake = kind != "sqlite"
    program = rest.pop(0) if fake else None
    shot = os.path.realpath(rest[0]) if rest else None

    def body(exe, env, work, data_home):
        with BACKENDS[kind](program if fake else work) as backend:
            extra = {"QX_CLOUDFLARE_API_ORIGIN": backend.origin} if fake else {}
            run(exe, dict(env, **extra), backend, shot)

    return run_case(f"a table view without its row count on {kind}", f"qx-table-count-{kind}-e2e-", body)


if __name__ == "__main__":
    sys.exit(main())
