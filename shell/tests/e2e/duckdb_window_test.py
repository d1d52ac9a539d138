"""End to end: a DuckDB file's database window browses its schemas and tables.

    testing/with-xvfb.sh dbus-run-session -- python3 duckdb_window_test.py <path of quarnetix>

The window opens a new DuckDB file (the engine library comes from the build's driver tree), makes a schema with
a keyed, indexed table and a view, refreshes the tree from the quick search, picks the schema, and expands the
table: its columns with their types, the key marked, and the index. Opening the table pages it by its key.
"""
import os
import sys

from database_window_test import PRESS, SELECT, DOUBLE, connect, shows, visible
from program_test import APPEARS, call, check, click, run_case, type_into
from webdriver import Driver

SETUP = [
    "CREATE SCHEMA sales",
    "CREATE TABLE sales.orders (region VARCHAR, id INTEGER, note VARCHAR, PRIMARY KEY (id, region))",
    "CREATE INDEX by_note ON sales.orders (note)",
    "INSERT INTO sales.orders VALUES ('north', 2, 'second'), ('south', 1, 'first')",
    "CREATE VIEW sales.recent AS SELECT * FROM sales.orders",
]


class DuckDbFile:
    tile = "DuckDB"

    def __init__(self, work):
        self.path = os.path.join(work, "shop.duckdb")

    def form(self):
        return {"#f-path": self.path}


def run(exe, env, work):
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, DuckDbFile(work))
        # The new file's own schema shows, with nothing in it yet.
        shows(session, ".schema-tree .namespace-select option", "main", True)
        for sql in SETUP:
            call(session, "sql_execute", {"sql": sql})

        click(session, "xpath", "//div[@class = 'title-actions']/button[contains(normalize-space(), 'Quick search')]")
        session.run(APPEARS, ".quick-search input")
        type_into(session, ".quick-search input", "Refresh")
        session.run(PRESS, ".quick-search li", 0, SELECT)
        shows(session, ".schema-tree .namespace-select option", "sales", True)
        click(session, "css selector", ".schema-tree .namespace-select option[value='sales']")
        tree = shows(session, ".schema-tree .tree-item", "recent", count=2)
        check([t.split()[-1] for t in tree] == ["orders", "recent"], f"the schema's table and view: {tree}")

        session.run(PRESS, ".schema-tree .tree-item", 0, SELECT)
        rows = shows(session, ".schema-tree .tree-col", "by_note", count=4)
        check(rows[0].startswith("PK region VARCHAR") and rows[1].startswith("PK id INTEGER"), f"the key columns: {rows}")
        check(rows[2] == "· note VARCHAR", f"a column outside the key: {rows}")
        check(rows[3] == "⚲ by_note (note)", f"the index: {rows}")

        # The table view pages by the key (id, region) and offers editing.
        session.run(PRESS, ".schema-tree .tree-item", 0, DOUBLE)
        first = shows(session, visible(".grid-row[data-row='0'] .grid-cell"), "first", True)
        check(first == ["south", "1", "first"], f"the first row by key: {first}")
        shows(session, visible(".table-tab .toolbar button"), "Add row")
    finally:
        session.end()
        driver.close()


def main():
    return run_case("a DuckDB file's database window", "qx-duckdb-window-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
