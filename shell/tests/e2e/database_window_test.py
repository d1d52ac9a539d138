"""End to end in the database window of the real program, driven the way a person uses it.

    xvfb-run -a dbus-run-session -- python3 database_window_test.py <path of quarnetix>

A SQLite file of 100,000 rows: browse it, query it from the SQL editor, page its table, edit, insert and delete
rows and apply them (checked in the file itself), then save a query and find its run in the history.
"""
import json
import os
import sqlite3
import sys

from program_test import APPEARS, run_case, RENDERED, call_json, check, click, element, type_into, until, window_showing
from webdriver import Driver

ROWS = 100_000
QUERY = "SELECT memo, amount FROM entries WHERE id BETWEEN 41 AND 43 ORDER BY id"

# Resolves with the text of every element matching the selector once one of them holds `want` (or is it, when
# exact) and there are `count` of them; the page changes on its own after a click, so the test waits on it.
SHOWS = """
const [css, want, exact, count, done] = arguments;
const look = () => {
  const texts = Array.from(document.querySelectorAll(css), e => e.textContent.trim());
  const ok = (want === null || texts.some(t => exact ? t === want : t.includes(want))) &&
      (count === null || texts.length === count);
  ok ? done(texts) : requestAnimationFrame(look);
};
look();
"""

# React listens at the root, so dispatched mouse events reach its handlers as a person's would.
PRESS = """
const [css, index, types, done] = arguments;
const e = document.querySelectorAll(css)[index];
for (const type of types)
  e.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, button: 0, detail: type === 'dblclick' ? 2 : 1}));
done(e.textContent);
"""
SELECT = ["mousedown", "mouseup", "click"]
DOUBLE = SELECT + SELECT + ["dblclick"]


TABLE_TOOLBAR = "//div[contains(@class, 'tab-body') and not(@hidden)]//div[@class = 'table-tab']/div[@class = 'toolbar']"

SCROLL_END = """
const [css, done] = arguments;
const e = document.querySelector(css);
e.scrollTop = e.scrollHeight;
e.dispatchEvent(new Event('scroll'));
done(e.scrollTop);
"""


def set_cell(session, row, column, text):
    """Opens the cell in the viewer, replaces its text and applies it to the pending edits."""
    session.run(PRESS, visible(f".grid-row[data-row='{row}'] .grid-cell"), column, DOUBLE)
    session.run(APPEARS, ".cell-viewer textarea")
    area = element(session, "css selector", ".cell-viewer textarea")
    session.call("POST", f"/element/{area}/clear", {})
    session.call("POST", f"/element/{area}/value", {"text": text})
    click(session, "css selector", ".cell-viewer .btn.primary")
    shows(session, visible(f".grid-row[data-row='{row}'] .grid-cell.edited"), text, True)


def shows(session, css, want=None, exact=False, count=None):
    return session.run(SHOWS, css, want, exact, count)


def visible(css):
    """The selector narrowed to the tab body on show."""
    return f".tab-body:not([hidden]) {css}"


def connect(session, path):
    """Makes the SQLite connection through the connections page's form and returns the database window."""
    session.run(RENDERED, "#root")
    connections = session.handles()[0]
    click(session, "xpath", "//button[contains(@class, 'kind-tile')][span = 'SQLite']")
    type_into(session, "input.name-input", "ledger")
    type_into(session, "#f-path", path)
    click(session, "css selector", ".editor-foot .btn.primary")
    until("the connections window to close", lambda: connections not in session.handles())
    database = until("the database window", lambda: window_showing(session, "database.html"))
    session.switch(database)


def run(exe, env, work):
    path = os.path.join(work, "ledger.sqlite")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE entries (id INTEGER PRIMARY KEY, memo TEXT, amount INTEGER)")
        db.executemany("INSERT INTO entries VALUES (?, ?, ?)", ((i, f"memo {i}", i * 3) for i in range(1, ROWS + 1)))

    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, path)

        # Browsing: the table is listed in the tree.
        tree = shows(session, ".schema-tree .tree-item", "entries")

        # The SQL editor: type into Monaco, run with Ctrl-Enter, see the rows.
        click(session, "xpath", "//button[normalize-space() = '+'] | //div[@class = 'db-status']/button")
        session.run(APPEARS, visible(".sql-editor textarea"))
        type_into(session, visible(".sql-editor textarea"), QUERY)
        type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")  # Ctrl-Enter
        cells = shows(session, visible(".results .grid-body .grid-cell"), "memo 43", True)
        check(cells[:6] == ["memo 41", "123", "memo 42", "126", "memo 43", "129"], f"query result: {cells}")

        # The table's data: open it from the tree and page past the first 500 of its 100,000 rows.
        session.run(PRESS, ".schema-tree .tree-item", tree.index(next(t for t in tree if "entries" in t)), DOUBLE)
        shows(session, visible(".pager span"), "Page 1 of 200")
        click(session, "xpath", "//div[contains(@class, 'tab-body') and not(@hidden)]//div[@class = 'pager']/button[2]")
        shows(session, visible(".pager span"), "Page 2 of 200")
        first = shows(session, visible(".grid-row[data-row='0'] .grid-cell"), "501", True)
        check(first == ["501", "memo 501", "1503"], f"the second page starts at row 501: {first}")

        # Edit a cell through the cell viewer, delete the next row, add one, then review and apply.
        set_cell(session, 0, 1, "rewritten")
        session.run(PRESS, visible(".grid-row[data-row='1'] .grid-cell"), 0, SELECT)
        click(session, "xpath", f"{TABLE_TOOLBAR}/button[starts-with(normalize-space(), '−')]")
        click(session, "xpath", f"{TABLE_TOOLBAR}/button[starts-with(normalize-space(), '+')]")
        session.run(SCROLL_END, visible(".grid-scroll"))
        session.run(APPEARS, visible(".grid-row[data-row='500']"))
        set_cell(session, 500, 1, "appended")
        click(session, "xpath", f"{TABLE_TOOLBAR}/button[contains(@class, 'primary')]")
        statements = session.run(APPEARS, ".modal-backdrop .cell-viewer pre")
        check(all(w in statements for w in ("rewritten", "appended", "DELETE")), f"the review: {statements}")
        click(session, "css selector", ".modal-backdrop .cell-viewer .btn.primary")
        shows(session, ".modal-backdrop", count=0)
        with sqlite3.connect(path) as db:
            check(db.execute("SELECT memo FROM entries WHERE id = 501").fetchone() == ("rewritten",), "edited")
            check(db.execute("SELECT count(*) FROM entries WHERE id = 502").fetchone() == (0,), "deleted")
            check(db.execute("SELECT id, amount FROM entries WHERE memo = 'appended'").fetchall() == [(ROWS + 1, None)],
                  "inserted")
            check(db.execute("SELECT count(*) FROM entries").fetchone() == (ROWS,), "one in, one out")

        # Save the editor's query, run it again, and find that run in the saved query's history.
        click(session, "css selector", ".tab-strip .tab:first-child")
        click(session, "xpath", "//div[contains(@class, 'tab-body') and not(@hidden)]"
                                "//div[@class = 'editor-tab']/div[@class = 'toolbar']/button[normalize-space() = 'Save query']")
        saved = shows(session, ".query-list li:not(.muted)", count=1)
        type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")
        shows(session, visible(".editor-tab .toolbar button"), "Save", True)
        # The editor records the run without waiting on it, so wait on the store before the panel reads it.
        cid = json.loads(session.run("arguments[arguments.length - 1](window.__CONNECTION);"))["cid"]
        (query,) = call_json(session, "query_list", {"cid": cid})
        until("the run in the store", lambda: call_json(session, "query_history_list", {
            "qid": query["qid"], "page": 1, "limit": 10}))
        click(session, "css selector", ".query-list li:not(.muted)")
        history = shows(session, ".history li code", QUERY)
        check(history == [QUERY], f"the run of {saved} in its history: {history}")
    finally:
        session.end()
        driver.close()


def main():
    return run_case("the database window end to end", "qx-database-e2e-", lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
