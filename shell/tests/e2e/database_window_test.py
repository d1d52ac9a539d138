"""End to end in the database window of the real program, driven the way a person uses it.

    testing/with-xvfb.sh dbus-run-session -- python3 database_window_test.py <path of quarnetix> [sqlite|postgres|mariadb]

A table of 100,000 rows in a SQLite file or on the PostgreSQL or MariaDB test server (QX_PG_* and QX_MARIADB_*
name them): browse it, query it from the SQL editor, page its table, edit, insert and delete rows and apply them
(checked in the database itself), save a query and find its run in the history. On a server the window then
switches to another database, and the record it hands to the backup window carries that database's name; on
PostgreSQL a statement held halfway shows its first rows before it ends.
Quitting with a pending edit asks first: Cancel keeps the program and the edit; on SQLite, Save applies it and
the program ends.
"""
import json
import os
import sqlite3
import subprocess
import sys

from program_test import APPEARS, run_case, RENDERED, call_json, check, click, type_into, until, window_showing
from title_bar_close import close_as_title_bar
from webdriver import Driver, WebDriverError, find_app, wait_for_exit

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


# Each cell's text and classes, and whether the cell viewer is still open.
ROW_STATE = """
const [css, done] = arguments;
done({cells: Array.from(document.querySelectorAll(css), e => [e.textContent.trim(), e.className]),
      viewer: !!document.querySelector('.cell-viewer')});
"""


def set_cell(session, row, column, text):
    """Opens the cell in the viewer, replaces its text and applies it to the pending edits."""
    session.run(PRESS, visible(f".grid-row[data-row='{row}'] .grid-cell"), column, DOUBLE)
    session.run(APPEARS, ".cell-viewer textarea")
    area = session.element("css selector", ".cell-viewer textarea")
    session.call("POST", f"/element/{area}/clear", {})
    session.call("POST", f"/element/{area}/value", {"text": text})
    typed = session.run("arguments[0](document.querySelector('.cell-viewer textarea').value);")
    click(session, "css selector", ".cell-viewer .btn.primary")
    try:
        shows(session, visible(f".grid-row[data-row='{row}'] .grid-cell.edited"), text, True)
    except WebDriverError:
        shown = session.run(ROW_STATE, visible(f".grid-row[data-row='{row}'] .grid-cell"))
        raise AssertionError(f"row {row} does not show {text!r} as edited; the viewer held {typed!r} when its "
                             f"button was pressed; the row now: {shown}") from None


def shows(session, css, want=None, exact=False, count=None):
    return session.run(SHOWS, css, want, exact, count)


def visible(css):
    """The selector narrowed to the tab body on show."""
    return f".tab-body:not([hidden]) {css}"


def fill(session, css, text):
    session.call("POST", f"/element/{session.element('css selector', css)}/clear", {})
    type_into(session, css, text)


class SqliteFile:
    """A file of its own; the checks read it with Python's sqlite3."""
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "ledger.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE entries (id INTEGER PRIMARY KEY, memo TEXT, amount INTEGER)")
            db.executemany("INSERT INTO entries VALUES (?, ?, ?)", ((i, f"memo {i}", i * 3) for i in range(1, ROWS + 1)))
            db.execute("CREATE TABLE blobs (id INTEGER PRIMARY KEY, data BLOB)")
            db.execute("INSERT INTO blobs VALUES (1, X'deadbeef00ff')")

    def hex(self, table, column):
        with sqlite3.connect(self.path) as db:
            return [r[0] for r in db.execute(f"SELECT lower(hex({column})) FROM {table}")]

    def form(self):
        return {"#f-path": self.path}

    def rows(self, sql):
        with sqlite3.connect(self.path) as db:
            return [tuple(None if v is None else str(v) for v in r) for r in db.execute(sql)]


class Server:
    """Two fresh databases on a test server, made and checked through the server's own command-line client."""
    LEDGER = "qx_e2e_ledger"
    ARCHIVE = "qx_e2e_archive"

    def __init__(self):
        for name in (self.LEDGER, self.ARCHIVE):
            self.client(None, f"DROP DATABASE IF EXISTS {name}")
            self.client(None, f"CREATE DATABASE {name}")
        self.client(self.LEDGER, self.ENTRIES)
        self.client(self.LEDGER, self.BLOBS)
        self.client(self.ARCHIVE, "CREATE TABLE snapshots (id INTEGER PRIMARY KEY, taken TEXT);"
                                  "INSERT INTO snapshots VALUES (1, 'first')")

    def client(self, db, sql):
        done = subprocess.run(self.command(db, sql), capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{sql}: {done.stderr.strip()}")
        return done.stdout

    def rows(self, sql):
        out = self.client(self.LEDGER, sql)
        return [tuple(None if v == self.NULL else v for v in line.split("\t")) for line in out.splitlines()]

    def hex(self, table, column):
        return [r[0] for r in self.rows(f"SELECT {self.HEX.format(column)} FROM {table}")]


def need(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: start the test servers with testing/servers.sh")
    return value


class Postgres(Server):
    tile = "PostgreSQL"
    NULL = "\\N"
    # Ids come from the sequence, so the row added in the window takes the next one.
    ENTRIES = ("CREATE TABLE entries (id serial PRIMARY KEY, memo text, amount integer);"
               f"INSERT INTO entries (memo, amount) SELECT 'memo ' || i, i * 3 FROM generate_series(1, {ROWS}) i")
    BLOBS = "CREATE TABLE blobs (id integer PRIMARY KEY, data bytea); INSERT INTO blobs VALUES (1, '\\xdeadbeef00ff')"
    HEX = "encode({}, 'hex')"

    # The server's databases are a drop-down of their own above the schemas.
    DATABASES = ".database-select"

    def command(self, db, sql):
        return ["psql", "-X", "-v", "ON_ERROR_STOP=1", "-At", "-F", "\t", "-P", "null=\\N", "-h", need("QX_PG_HOST"),
                "-p", need("QX_PG_PORT"), "-U", need("QX_PG_USER"), "-d", db or "postgres", "-c", sql]

    def form(self):
        return {"#f-host": need("QX_PG_HOST"), "#f-port": need("QX_PG_PORT"), "#f-user": need("QX_PG_USER"),
                "#f-database": self.LEDGER}


class MariaDb(Server):
    tile = "MySQL"
    NULL = "NULL"
    ENTRIES = ("CREATE TABLE entries (id INT AUTO_INCREMENT PRIMARY KEY, memo TEXT, amount INT);"
               f"INSERT INTO entries SELECT seq, CONCAT('memo ', seq), seq * 3 FROM seq_1_to_{ROWS}")
    BLOBS = "CREATE TABLE blobs (id INT PRIMARY KEY, data VARBINARY(16)); INSERT INTO blobs VALUES (1, X'deadbeef00ff')"
    HEX = "LOWER(HEX({}))"

    # The tree's namespaces are the server's databases.
    DATABASES = ".namespace-select"

    def command(self, db, sql):
        return (["mariadb", "--no-defaults", "-N", "-B", "-h", need("QX_MARIADB_HOST"), "-P", need("QX_MARIADB_PORT"),
                 "-u", need("QX_MARIADB_USER"), f"-p{need('QX_MARIADB_PASSWORD')}", "-e", sql] + ([db] if db else []))

    def form(self):
        return {"#f-host": need("QX_MARIADB_HOST"), "#f-port": need("QX_MARIADB_PORT"),
                "#f-user": need("QX_MARIADB_USER"), "#f-password": need("QX_MARIADB_PASSWORD"),
                "#f-database": self.LEDGER}


BACKENDS = {"sqlite": lambda work: SqliteFile(work), "postgres": lambda work: Postgres(), "mariadb": lambda work: MariaDb()}


def choose(session, css, value):
    """Picks an option of a drop-down the way a click on it does."""
    click(session, "css selector", f".schema-tree {css} option[value='{value}']")


def connect(session, backend):
    """Makes the connection through the connections page's form and returns the database window."""
    session.run(RENDERED, "#root")
    connections = session.handles()[0]
    click(session, "xpath", f"//button[contains(@class, 'kind-tile')][span = '{backend.tile}']")
    type_into(session, "input.name-input", "ledger")
    for css, text in backend.form().items():
        fill(session, css, text)
    click(session, "css selector", ".editor-foot .btn.primary")
    until("the connections window to close", lambda: connections not in session.handles())
    database = until("the database window", lambda: window_showing(session, "database.html"))
    session.switch(database)
    return database


def switch_database(session, backend, window):
    """Another database of the server: its tables in the tree, unqualified names reach it, and Backup gets it."""
    choose(session, backend.DATABASES, backend.ARCHIVE)
    shows(session, ".schema-tree .tree-item", "snapshots")
    click(session, "xpath", "//nav[@class = 'tab-strip']/button")
    session.run(APPEARS, visible(".sql-editor textarea"))
    type_into(session, visible(".sql-editor textarea"), "SELECT taken FROM snapshots")
    type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")
    shows(session, visible(".results .grid-body .grid-cell"), "first", True)
    click(session, "xpath", "//div[@class = 'title-actions']/button[normalize-space() = 'Backup Database']")
    backup = until("the backup window", lambda: window_showing(session, "backup.html"))
    record = json.loads(session.run("arguments[arguments.length - 1](window.__CONNECTION);"))
    check(record["config"]["options"]["database"] == backend.ARCHIVE, f"the backup window's record: {record}")
    session.switch(window)
    return backup


class AdvisoryGate:
    """A PostgreSQL advisory lock (one database's) held by a session of the server's own client until opened: a
    statement that takes it waits there, its earlier rows already sent."""
    KEY = 4141

    def __init__(self, backend, db):
        argv = backend.command(db, "")[:-2]  # a session reading its statements from stdin
        self.client = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.client.stdin.write(f"SELECT 'held' FROM (SELECT pg_advisory_lock({self.KEY})) l;\n")
        self.client.stdin.flush()
        check(self.client.stdout.readline().strip() == "held", "the gate's lock")

    def open(self):
        self.client.communicate(f"SELECT pg_advisory_unlock({self.KEY});\n", timeout=60)


def first_rows_while_running(session, backend):
    """A statement whose rows stop coming halfway until the test lets it go: its first rows show meanwhile, marked
    as rows so far, and the whole result replaces them when it ends."""
    gate = AdvisoryGate(backend, backend.ARCHIVE)  # the window's database since the switch
    try:
        click(session, "xpath", "//nav[@class = 'tab-strip']/button")
        session.run(APPEARS, visible(".sql-editor textarea"))
        type_into(session, visible(".sql-editor textarea"),
                  "SELECT g, 'row ' || g FROM generate_series(1, 20000) g UNION ALL "
                  f"SELECT 0, 'last' FROM (SELECT pg_advisory_xact_lock({AdvisoryGate.KEY})) l")
        type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")
        first = shows(session, visible(".grid-row[data-row='0'] .grid-cell"), "row 1", True)
        check(first[:2] == ["1", "row 1"], f"the first row while the statement runs: {first}")
        stats = shows(session, visible(".grid-stats"), "so far")
        check(any(s.endswith("rows so far…") for s in stats), f"the running result's count: {stats}")
    finally:
        gate.open()
    stats = shows(session, visible(".grid-stats"), " ms")
    check(any("20,001 rows" in s for s in stats), f"the whole result: {stats}")


QUESTION = ".message-box[role='alertdialog']"


def answer(session, label):
    """Waits for the page's Save / Discard / Cancel question, answers it and returns its text."""
    text = session.run(APPEARS, f"{QUESTION} .message-text")
    click(session, "xpath", f"//div[@role = 'alertdialog']//button[normalize-space() = '{label}']")
    shows(session, QUESTION, count=0)
    return text


ERROR_SHOWN = """
const [css, done] = arguments;
const e = document.querySelector(css);
const style = getComputedStyle(e);
done({text: e.textContent, fits: e.scrollWidth <= e.clientWidth, wrap: style.whiteSpace,
      select: style.webkitUserSelect || style.userSelect});
"""


def press_ctrl_q(session):
    """The program's Quit action (what Ctrl+Q and the menu's Quit activate), asked over the session bus; WebDriver's
    keys reach the page but not the window's shortcuts."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "app.quarnetix.desktop", "--object-path",
                    "/app/quarnetix/desktop", "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"],
                   check=True, capture_output=True)


def quit_saves_pending_work(session, backend, exe, data_home):
    """A pending edit, then Ctrl+Q and Save: the edit reaches the database and the program ends."""
    cell = visible(".grid-row[data-row='0'] .grid-cell")
    session.run(PRESS, cell, 1, DOUBLE)
    area = session.element("css selector", ".cell-viewer textarea")
    session.call("POST", f"/element/{area}/clear", {})
    session.call("POST", f"/element/{area}/value", {"text": "0x0102"})
    click(session, "css selector", ".cell-viewer .btn.primary")
    session.run(APPEARS, visible(".grid-row[data-row='0'] .grid-cell.edited"))
    pid = find_app(exe, data_home)
    press_ctrl_q(session)
    question = session.run(APPEARS, f"{QUESTION} .message-text")
    check("“blobs”: its pending row changes are applied to the table" in question, f"where Save puts the edit: {question}")
    click(session, "xpath", "//div[@role = 'alertdialog']//button[normalize-space() = 'Save']")
    check(wait_for_exit(pid), "the program ends once the edit is saved")
    check(backend.hex("blobs", "data") == ["0102"], f"the stored bytes: {backend.hex('blobs', 'data')}")


def bytes_and_unsaved_work(session, backend, tree):
    """Bytes written back exactly, and unsaved work kept until the user says otherwise."""
    session.run(PRESS, ".schema-tree .tree-item", tree.index(next(t for t in tree if "blobs" in t)), DOUBLE)
    cell = visible(".grid-row[data-row='0'] .grid-cell")
    shows(session, visible(".grid-row[data-row='0'] .grid-cell"), "1", True)

    # The viewer shows the bytes as hex; Apply without a change leaves nothing to review.
    session.run(PRESS, cell, 1, DOUBLE)
    check(session.run(APPEARS, ".cell-viewer header").endswith("6 B"), "the viewer shows 6 bytes")
    click(session, "css selector", ".cell-viewer .btn.primary")
    review = shows(session, f"{visible('.table-tab .toolbar')} .btn.primary", "Review 0 changes", True)
    check(review == ["Review 0 changes"], f"nothing to apply: {review}")

    # One byte changed: pending until applied, and closing the tab or the window asks first; Cancel keeps it.
    session.run(PRESS, cell, 1, DOUBLE)
    area = session.element("css selector", ".cell-viewer textarea")
    check(session.call("GET", f"/element/{area}/property/value") == "0xdeadbeef00ff", "the bytes as hex")
    session.call("POST", f"/element/{area}/clear", {})
    session.call("POST", f"/element/{area}/value", {"text": "0xdeadbeef00fe"})
    click(session, "css selector", ".cell-viewer .btn.primary")
    session.run(APPEARS, visible(".grid-row[data-row='0'] .grid-cell.edited"))
    session.run(APPEARS, ".tab-strip .tab.on .tab-unsaved[aria-label='Unsaved changes']")
    click(session, "xpath", "//nav[@class = 'tab-strip']/div[contains(@class, 'on')]/button[@class = 'tab-close']")
    answer(session, "Cancel")
    session.run(APPEARS, visible(".grid-row[data-row='0'] .grid-cell.edited"))
    # The title-bar button: the window asks, and Cancel keeps the window, its page and the page's storage.
    session.run("localStorage.setItem('qx-e2e-kept', '1'); arguments[0]();")
    close_as_title_bar(session)
    answer(session, "Cancel")
    check(session.url().endswith("database.html"), "the window stays open")
    kept = session.run("arguments[0](localStorage.getItem('qx-e2e-kept'));")
    check(kept == "1", f"the page's storage after Cancel: {kept}")
    session.run("localStorage.removeItem('qx-e2e-kept'); arguments[0]();")
    # Quitting asks the same question, naming the window; Cancel keeps the program, the window and the pending edit.
    press_ctrl_q(session)
    question = answer(session, "Cancel")
    check(question.startswith("Before quitting: the “ledger” window has changes"), f"the quit question: {question}")
    check(session.url().endswith("database.html"), "the program and its window stay")
    session.run(APPEARS, visible(".grid-row[data-row='0'] .grid-cell.edited"))

    click(session, "xpath", f"{TABLE_TOOLBAR}/button[contains(@class, 'primary')]")
    statements = session.run(APPEARS, ".modal-backdrop .cell-viewer pre")
    check(statements.count("UPDATE") == 1 and "deadbeef00fe" in statements, f"the review: {statements}")
    click(session, "css selector", ".modal-backdrop .cell-viewer .btn.primary")
    shows(session, ".modal-backdrop", count=0)
    check(backend.hex("blobs", "data") == ["deadbeef00fe"], f"the stored bytes: {backend.hex('blobs', 'data')}")
    # Applying ends when the table view has reloaded its rows and dropped its pending edits, and with them the mark.
    shows(session, ".tab-strip .tab.on .tab-unsaved", count=0)

    # Unsaved SQL: Ctrl-W asks; Cancel keeps the tab and its text, Discard closes it.
    tabs = len(session.call("POST", "/elements", {"using": "css selector", "value": ".tab-strip .tab"}))
    click(session, "xpath", "//nav[@class = 'tab-strip']/button")
    session.run(APPEARS, visible(".sql-editor textarea"))
    missing = "no_such_table_" + "with_a_name_long_enough_to_need_more_than_one_line_" * 4
    type_into(session, visible(".sql-editor textarea"), f"SELECT * FROM {missing}")
    type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")
    # The error wraps inside the window, can be selected, and leaves the server's source lines to Details.
    session.run(APPEARS, visible(".result-error .error-text"))
    shown = session.run(ERROR_SHOWN, visible(".result-error .error-text"))
    # (PostgreSQL shortens the name to 63 bytes.)
    check(missing[:60] in shown["text"] and "Routine" not in shown["text"], f"the error: {shown}")
    check(shown["fits"] and shown["wrap"] == "pre-wrap" and shown["select"] == "text", f"the error's layout: {shown}")
    type_into(session, visible(".sql-editor textarea"), "\ue009w")
    answer(session, "Cancel")
    shows(session, ".tab-strip .tab", count=tabs + 1)
    type_into(session, visible(".sql-editor textarea"), "\ue009w")
    answer(session, "Discard")
    shows(session, ".tab-strip .tab", count=tabs)


def run(exe, env, work, data_home, backend):
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        window = connect(session, backend)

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
        # "Format numbers" is on by default: digits are grouped the way the chosen language (English) does.
        check(first == ["501", "memo 501", "1,503"], f"the second page starts at row 501: {first}")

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
        check(backend.rows("SELECT memo FROM entries WHERE id = 501") == [("rewritten",)], "edited")
        check(backend.rows("SELECT count(*) FROM entries WHERE id = 502") == [("0",)], "deleted")
        inserted = backend.rows("SELECT id, amount FROM entries WHERE memo = 'appended'")
        check(inserted == [(str(ROWS + 1), None)], f"inserted: {inserted}")
        check(backend.rows("SELECT count(*) FROM entries") == [(str(ROWS),)], "one in, one out")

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

        bytes_and_unsaved_work(session, backend, tree)

        if isinstance(backend, Server):
            switch_database(session, backend, window)
            if isinstance(backend, Postgres):
                first_rows_while_running(session, backend)
        else:
            # (On a server the switch above closed the table's tab.)
            click(session, "xpath", "//nav[@class = 'tab-strip']/div[contains(@class, 'tab')][contains(., 'blobs')]")
            quit_saves_pending_work(session, backend, exe, data_home)
    finally:
        session.end()
        driver.close()


def main():
    kind = sys.argv[2] if len(sys.argv) > 2 else "sqlite"
    return run_case(f"the database window end to end on {kind}", f"qx-database-{kind}-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work, data_home, BACKENDS[kind](work)))


if __name__ == "__main__":
    sys.exit(main())
