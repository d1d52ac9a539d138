"""Times opening a database window: from the connections window's `new_database_window` to the tree listing
the tables, split into window and page start, the `connect` command and the catalog queries, beside the bare
connect of the engine's own client (a whole process that connects and runs SELECT 1).

    testing/with-xvfb.sh dbus-run-session -- python3 window_open.py <quarnetix> [sqlite|postgres|mariadb]

The servers come from testing/servers.sh (QX_PG_*, QX_MARIADB_*)."""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "shell", "tests", "e2e"))

from database_window_test import BACKENDS, connect  # noqa: E402
from program_test import INVOKE, RENDERED, until  # noqa: E402
from webdriver import Driver, WebDriverError, scratch_folder  # noqa: E402

RUNS = int(os.environ.get("QX_BENCH_RUNS", "7"))

# Opens the window from the connections page (which stays open for the next run) and answers the wall-clock
# time of the call.
OPEN = """
const [item, done] = arguments;
const t0 = performance.timeOrigin + performance.now();
fetch('quarnetix://app/__invoke/new_database_window', {method: 'POST', body: JSON.stringify(
    {connection: item, closeConnectionsWindow: false, reopenIfExists: false})});
done(t0);
"""

# The page's marks, on the same wall clock, once the tree with the tables is drawn.
MARKS = """
const done = arguments[arguments.length - 1];
const look = () => {
  const m = Object.fromEntries(performance.getEntriesByType('mark').map(e => [e.name, performance.timeOrigin + e.startTime]));
  m['qx-tree-shown'] ? done({...m, origin: performance.timeOrigin}) : setTimeout(look, 5);
};
look();
"""


def showing(session, page, other_than=None):
    """The window of `page`; windows that close while being looked at are passed over."""
    for handle in session.handles():
        if handle == other_than:
            continue
        try:
            session.switch(handle)
            if session.url() == f"quarnetix://app/{page}":
                return handle
        except WebDriverError:
            continue
    return None


def bare_connect(kind, backend):
    env = os.environ
    if kind == "sqlite":
        command = ["sqlite3", backend.path, "SELECT 1"]
    elif kind == "postgres":
        command = ["psql", "-X", "-At", "-h", env["QX_PG_HOST"], "-p", env["QX_PG_PORT"], "-U", env["QX_PG_USER"],
                   "-d", backend.LEDGER, "-c", "SELECT 1"]
    else:
        command = ["mariadb", "--no-defaults", "-N", "-B", "-h", env["QX_MARIADB_HOST"], "-P", env["QX_MARIADB_PORT"],
                   "-u", env["QX_MARIADB_USER"], f"-p{env['QX_MARIADB_PASSWORD']}", backend.LEDGER, "-e", "SELECT 1"]
    start = time.monotonic()
    subprocess.run(command, check=True, capture_output=True)
    return (time.monotonic() - start) * 1000


def main():
    exe, kind = os.path.realpath(sys.argv[1]), sys.argv[2] if len(sys.argv) > 2 else "sqlite"
    with scratch_folder("qx-bench-window-") as work:
        data = os.path.join(work, "data")
        os.mkdir(data)
        env = dict(os.environ, XDG_DATA_HOME=data, GDK_BACKEND="x11")
        backend = BACKENDS[kind](work)
        driver = Driver(env)
        session = driver.session(exe, ["--automation"])
        rows = []
        try:
            connect(session, backend)
            item = json.loads(session.run("arguments[arguments.length - 1](window.__CONNECTION);"))
            session.run(MARKS)
            old = session.handles()[0]
            for _ in range(RUNS + 1):  # the first run warms WebKit's caches
                session.run(INVOKE, "show_connections_window", {})
                connections = until("the connections window", lambda: showing(session, "connections.html"))
                session.switch(old)
                session.call("DELETE", "/window")
                until("the database window to close", lambda: old not in session.handles())
                session.switch(connections)
                session.run(RENDERED, "#root")
                t0 = session.run(OPEN, item)
                database = until("the database window", lambda: showing(session, "database.html", old))
                session.switch(database)
                old = database
                m = session.run(MARKS)
                rows.append({"navigation": m["origin"] - t0,
                             "script": m["qx-connect-start"] - m["origin"],
                             "page start": m["qx-connect-start"] - t0,
                             "connect": m["qx-connected"] - m["qx-connect-start"],
                             "catalog": m["qx-tables"] - m["qx-connected"],
                             "total": m["qx-tables"] - t0,
                             "drawn": m["qx-tree-shown"] - t0,
                             "bare connect": bare_connect(kind, backend)})
        finally:
            session.end()
            driver.close()
    rows = rows[1:]
    median = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
    print(f"{kind}: new_database_window to tables listed, median of {len(rows)}: {median['total']:.0f} ms "
          f"(window and page start {median['page start']:.0f}: window and web process {median['navigation']:.0f}, "
          f"page load {median['script']:.0f}; connect {median['connect']:.0f}, "
          f"catalog {median['catalog']:.0f}; tree drawn {median['drawn']:.0f}, worst {max(r['drawn'] for r in rows):.0f}); "
          f"bare connect of the engine's client {median['bare connect']:.0f} ms, "
          f"ratio {median['total'] / median['bare connect']:.1f} (goal: under 1000 ms)")


if __name__ == "__main__":
    main()
