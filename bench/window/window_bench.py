"""A million-row result in the real program's window, measured as a user meets it, beside the core alone.

    window_bench.py <quarnetix> <qx-invoke> <scheme-probe> [--quick] [--shared] [--rows=N] [--cycles=N]
                    [sqlite] [postgres] [mariadb]

Per engine: the core's time (qx-invoke --raw, whole process, median of 3); when the engine's first row leaves it
(SQLite in this process, PostgreSQL a cursor's first FETCH, MariaDB the scan stopped after one row); the minimal WebKitGTK program
(scheme_probe.cpp) carrying the same bytes to its page, through the custom scheme as the program's 4 MiB pieces
fetched at once and handed over whole by the program's web process extension (median of 3 each); then in the
real program's window: time from
Ctrl-Enter to the first rows painted (and after the engine's first row), to all rows ready (the result's duration shown), the longest gap between
frames of the page while the result arrives and is scrolled to its end, the bridge's bytes per second (the
pieces' resource timing), and the web process's memory before the run, at its peak and after the tab closes.
The program runs once per road of a large reply (ROADS), and the page's steps (each command asked and answered,
the reply taken and come) are printed with their times, beside the program's own (QX_BRIDGE_TRACE). --quick
leaves the minimal program out, --shared the road without shared memory; with QX_WINDOW_PERF=FILE each run of the
program records a perf profile of its web process and of the program while the result arrives. --rows=N runs
N rows in place of a million (10000000 for the ten-million-row figures); --cycles=N then opens a tab, runs the
query to its last row and closes the tab N more times in the same window, printing the web process's memory
after each close, and the medians of the first rows, all rows and longest frame gap over every run.
"""
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "tests", "e2e"))

from big_result_test import ROWS  # noqa: E402
from database_window_test import SCROLL_END, Postgres, answer, connect, shows, visible  # noqa: E402
from program_test import APPEARS, click, type_into, until  # noqa: E402
from webdriver import Driver, environments, scratch_folder  # noqa: E402

# Watches frames from now on: the longest gap between two animation frames, and the time of the first frame
# that shows a grid row with its cells (not the empty row drawn while its cells are asked for).
WATCH = """
const done = arguments[arguments.length - 1];
const w = window.__bench = {start: performance.now(), gap: 0, first: null, last: performance.now(), marks: [],
                            gaps: []};
w.wall = performance.timeOrigin + w.start;
// The page notes its own moments (base/marks.ts) while this array is set.
window.__qxMarks = [];
// Each command's round trip and the reply's handover, to tell the core's time in the program from the page's.
if (!window.__benchWrapped) {
  window.__benchWrapped = true;
  const fetch0 = window.fetch;
  window.fetch = async (url, init) => {
    const name = String(url).replace(/^quarnetix:\/\/app\/__invoke\//, "");
    window.__bench.marks.push([`${name} asked`, Math.round(performance.now() - window.__bench.start)]);
    const r = await fetch0(url, init);
    window.__bench.marks.push([`${name} answered`, Math.round(performance.now() - window.__bench.start)]);
    return r;
  };
  const take0 = window.__qxTakeReply;
  if (take0) Object.defineProperty(window, "__qxTakeReply", {configurable: true, value: (id, done, ...rest) => {
    window.__bench.marks.push(["reply taken", Math.round(performance.now() - window.__bench.start)]);
    take0(id, (b) => {
      window.__bench.marks.push(["reply handed over", Math.round(performance.now() - window.__bench.start)]);
      done(b);
    }, ...rest);
  }});
}
const frame = (t) => {
  const now = performance.now();
  if (now - w.last > 50) w.gaps.push([Math.round(w.last - w.start), Math.round(now - w.last)]);
  w.gap = Math.max(w.gap, now - w.last);
  w.last = now;
  if (w.first === null && document.querySelector(".tab-body:not([hidden]) .grid-row[data-row='0'] .grid-cell:not(:empty)")) w.first = now;
  if (!w.stop) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
done(true);
"""

# Once the result's stats show its duration (every row is there), the times seen by the page; else null. The
# page looks every 5 ms from WATCH on, so that a result slower than WebDriver's script limit is timed as well.
READY = """
const done = arguments[arguments.length - 1];
const w = window.__bench;
if (!w.looking) {
  w.looking = true;
  const look = () => {
    const s = document.querySelector(".tab-body:not([hidden]) .grid-stats");
    if (s && / ms$/.test(s.textContent.trim()) && w.first !== null) w.ready = performance.now();
    else setTimeout(look, 5);
  };
  look();
}
if (w.ready === undefined) done(null);
else {
  const pieces = performance.getEntriesByType("resource").filter(e => e.name.includes("/__piece/"));
  const from = Math.min(...pieces.map(e => e.startTime)), to = Math.max(...pieces.map(e => e.responseEnd));
  done({first: w.first - w.start, ready: w.ready - w.start, pieces: pieces.length,
        bridge_ms: pieces.length ? to - from : null, wall: w.wall,
        marks: w.marks.concat(window.__qxMarks.map(([n, t]) => [n, Math.round(t - w.start)])).sort((a, b) => a[1] - b[1])});
}
"""

# The bridge alone, the page idle: the query's reply fetched the way the pages fetch it (the announcement, then
# the reply handed over whole, or without the extension every piece at once), and a tiny command's round trip.
BRIDGE = """
const done = arguments[arguments.length - 1];
(async () => {
  const post = (path, body) => fetch(`quarnetix://app/${path}`, {method: "POST", body});
  let t = performance.now();
  await (await post("__invoke/statement_readonly", JSON.stringify({db: "SQLite", sql: "SELECT 1"}))).arrayBuffer();
  const tiny = performance.now() - t;
  const head = new Uint8Array(await (await post("__invoke/sql_query", JSON.stringify({sql: arguments[0]}))).arrayBuffer());
  if (head[0] !== 0xff) return done({tiny, size: head.length, ms: null});
  const a = JSON.parse(new TextDecoder().decode(head.subarray(1)));
  t = performance.now();
  if (window.__qxTakeReply && typeof SharedArrayBuffer === "function") {
    const into = new Uint8Array(new SharedArrayBuffer(a.size)), arrived = new Uint32Array(new SharedArrayBuffer(8));
    const got = await new Promise((ok) => window.__qxTakeReply(a.id, ok, into, arrived));
    return done({tiny, size: got ? got.byteLength : 0, ms: performance.now() - t, road: "read into shared memory"});
  }
  if (window.__qxTakeReply) {
    const whole = await new Promise((ok) => window.__qxTakeReply(a.id, ok));
    return done({tiny, size: whole ? whole.byteLength : 0, ms: performance.now() - t, road: "handed over whole"});
  }
  await Promise.all(Array.from({length: Math.ceil(a.size / a.piece)},
    async (_, i) => (await post(`__piece/${a.id}/${i}`, "")).arrayBuffer()));
  done({tiny, size: a.size, ms: performance.now() - t, road: "in pieces"});
})().catch(e => done({error: String(e)}));
"""

GAP = ("const done = arguments[arguments.length - 1]; window.__bench.stop = true; "
       "done({gap: window.__bench.gap, gaps: window.__bench.gaps});")
CLEAR = "const done = arguments[arguments.length - 1]; performance.clearResourceTimings(); done(true);"
HELD = "const done = arguments[arguments.length - 1]; window.__QX_RESULTS_HELD().then(done, e => done(String(e)));"


class SqliteBig:
    """The end-to-end test's million-row table (of `rows` rows), with the query and the settings qx-invoke
    connects with."""
    tile = "SQLite"
    sql = "SELECT * FROM t"

    def first_row_s(self):
        """When the engine's first row leaves it, after the statement starts (in this process)."""
        with sqlite3.connect(self.path) as db:
            t0 = time.monotonic()
            db.execute(self.sql).fetchone()
            return time.monotonic() - t0

    def __init__(self, work, rows):
        self.path = os.path.join(work, "big.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL, code INTEGER, note TEXT)")
            db.execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) "
                       "INSERT INTO t SELECT x, 'name ' || x, x * 0.25, x % 1000, 'note ' || (x % 97) FROM c", (rows,))

    def form(self):
        return {"#f-path": self.path}

    def config(self):
        return {"type": "SQLite", "options": {"path": self.path, "readonly": True, "initial": None}}


class PostgresBig(Postgres):
    def __init__(self, work, rows):
        super().__init__()
        self.sql = f"SELECT g, g * 2, 'row ' || g, g / 3.0, now() FROM generate_series(1, {rows}) g"

    def first_row_s(self):
        """The server's time to its first row: a cursor's first FETCH (the series is made whole before it)."""
        argv = self.command(self.LEDGER, "\\timing on") + ["-c", "BEGIN", "-c", f"DECLARE c NO SCROLL CURSOR FOR {self.sql}",
                                                        "-c", "FETCH 1 FROM c"]
        out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
        times = [float(line.split()[1]) for line in out.splitlines() if line.startswith("Time: ")]
        return times[-1] / 1000

    def config(self):
        e = os.environ
        return {"type": "PostgreSQL", "options": {"host": e["QX_PG_HOST"], "port": int(e["QX_PG_PORT"]),
                "user": e["QX_PG_USER"], "password": "", "database": self.LEDGER,
                "tls": {"mode": "Disabled", "config": {}}}}


class MariaDbBig:
    tile = "MySQL"

    def __init__(self, work, rows):
        e = os.environ
        self.client = ["mariadb", "--no-defaults", "-h", e["QX_MARIADB_HOST"], "-P", e["QX_MARIADB_PORT"],
                       "-u", e["QX_MARIADB_USER"], f"-p{e['QX_MARIADB_PASSWORD']}"]
        subprocess.run(self.client + ["-e", "CREATE DATABASE IF NOT EXISTS qx_bench; USE qx_bench; "
                       "DROP TABLE IF EXISTS t; CREATE TABLE t (a INT, b BIGINT, c DOUBLE, d VARCHAR(64), e DATETIME);"
                       "INSERT INTO t SELECT seq, seq * 1000003, seq / 7, CONCAT('row ', seq, ' text'), "
                       f"'2024-01-01 00:00:00' + INTERVAL seq SECOND FROM seq_1_to_{rows}"], check=True)
        self.sql = "SELECT * FROM qx_bench.t"

    def first_row_s(self):
        """A table scan's first row, taken as the same scan stopped after one row."""
        t0 = time.monotonic()
        subprocess.run(self.client + ["-e", "SELECT 1"], check=True, capture_output=True)
        connect = time.monotonic() - t0
        t0 = time.monotonic()
        subprocess.run(self.client + ["-e", f"{self.sql} LIMIT 1"], check=True, capture_output=True)
        return max(time.monotonic() - t0 - connect, 0)

    def form(self):
        e = os.environ
        return {"#f-host": e["QX_MARIADB_HOST"], "#f-port": e["QX_MARIADB_PORT"], "#f-user": e["QX_MARIADB_USER"],
                "#f-password": e["QX_MARIADB_PASSWORD"], "#f-database": "qx_bench"}

    def config(self):
        e = os.environ
        return {"type": "MariaDB", "options": {"host": e["QX_MARIADB_HOST"], "port": int(e["QX_MARIADB_PORT"]),
                "user": e["QX_MARIADB_USER"], "password": e["QX_MARIADB_PASSWORD"]}}


ENGINES = {"sqlite": SqliteBig, "postgres": PostgresBig, "mariadb": MariaDbBig}


# The program's roads for a large reply, side by side: read into memory shared with the results worker (where
# the engine offers SharedArrayBuffer), and without it handed over whole and then sliced to the worker.
ROADS = {"shared memory": {}, "handed over whole, sliced to the worker": {"JSC_useSharedArrayBuffer": "0"}}


def core_time(invoke, backend, work):
    """Median of three whole qx-invoke runs writing the reply raw; also the reply's size."""
    lines = f"connect {json.dumps({'config': backend.config()})}\nsql_query {json.dumps({'sql': backend.sql})}\n"
    times = []
    raw = os.path.join(work, "reply.bin")
    for _ in range(3):
        t0 = time.monotonic()
        done = subprocess.run([invoke, "--data", os.path.join(work, "invoke-data"), "--raw", raw], input=lines,
                              capture_output=True, text=True)
        times.append(time.monotonic() - t0)
        if done.returncode != 0:
            raise RuntimeError(f"qx-invoke: {done.stdout} {done.stderr}")
    return statistics.median(times), os.path.getsize(raw)


def probe_ms(probe, extensions, reply, page):
    """Median time the minimal program's page took to receive the reply's bytes, over three rounds."""
    done = subprocess.run([probe, "--extension", extensions, "--file", reply, "--page", page],
                          capture_output=True, text=True, timeout=600)
    line = [l for l in done.stdout.splitlines() if l.startswith("{")]
    runs = json.loads(line[-1])["runs"] if line else None
    if not runs:
        raise RuntimeError(f"scheme probe: {done.stdout} {done.stderr}")
    return statistics.median(r["ms"] for r in runs)


def web_processes(data_home):
    wanted = f"XDG_DATA_HOME={data_home}".encode()
    for pid, variables in environments():
        try:
            if wanted in variables and "WebKitWebProcess" in os.readlink(f"/proc/{pid}/exe"):
                yield pid
        except OSError:
            continue


def web_rss_kb(data_home):
    """The largest resident size among the program's web processes."""
    best = 0
    for pid in web_processes(data_home):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        best = max(best, int(line.split()[1]))
        except OSError:
            continue
    return best


def program_pid(data_home):
    wanted = f"XDG_DATA_HOME={data_home}".encode()
    for pid, variables in environments():
        try:
            if wanted in variables and os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "quarnetix":
                return pid
        except OSError:
            continue
    return None


def profile(data_home):
    """With QX_WINDOW_PERF=FILE, a perf profile of the largest web process and of the program while the result
    arrives: where they run (cpu-clock) and where each thread leaves the processor (sched_switch), on the wall
    clock of the trace (QX_BRIDGE_TRACE), so that a frame gap can be matched with what the threads did."""
    out = os.environ.get("QX_WINDOW_PERF")
    if not out:
        return None
    pid = max(web_processes(data_home), key=lambda p: int(open(f"/proc/{p}/statm").read().split()[1]))
    pids = ",".join(str(p) for p in (pid, program_pid(data_home)) if p)
    out = f"{out}-{os.path.basename(data_home)}"
    # perf stamps samples with the monotonic clock: the wall clock's lead over it, to line them up.
    with open(f"{out}.wall", "w") as f:
        f.write(f"{time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_MONOTONIC):.6f}\n")
    return subprocess.Popen(["perf", "record", "-g", "-k", "mono", "-e", "cpu-clock", "-e",
                             "sched:sched_switch", "-o", out, "-p", pids], stdout=subprocess.DEVNULL,
                            stderr=open(f"{out}.log", "w"))


class PeakRss(threading.Thread):
    def __init__(self, data_home):
        super().__init__(daemon=True)
        self.data_home, self.peak, self.stopped = data_home, 0, False

    def run(self):
        while not self.stopped:
            self.peak = max(self.peak, web_rss_kb(self.data_home))
            time.sleep(0.05)


def program_steps(trace, wall, until_ms):
    """The program's own steps (QX_BRIDGE_TRACE) from Ctrl-Enter to every row ready, in ms after Ctrl-Enter."""
    steps = []
    with open(trace) as f:
        for line in f:
            at, _thread, step = line.rstrip("\n").split(" ", 2)
            ms = float(at) - wall
            if -50 <= ms <= until_ms:
                steps.append((step.strip(), round(ms)))
    return steps


def new_tab(session, backend):
    """Opens an editor tab holding the query, its editor loaded."""
    click(session, "xpath", "//button[normalize-space() = '+'] | //div[@class = 'db-status']/button")
    session.run(APPEARS, visible(".sql-editor textarea"))
    type_into(session, visible(".sql-editor textarea"), backend.sql)
    time.sleep(2)


def run_query(session):
    """Runs the tab's query and waits for every row; answers what the page saw."""
    session.run(CLEAR)
    session.run(WATCH)
    type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")  # Ctrl-Enter
    return until("every row", lambda: session.run(READY), timeout=900)


def close_tab(session, rows):
    """Scrolls to the last row, notes the frame gaps and closes the tab; answers the gaps."""
    session.run(SCROLL_END, visible(".grid-scroll"))
    shows(session, visible(f".grid-row[data-row='{rows - 1}']"))
    gaps = session.run(GAP)
    click(session, "css selector", ".tab-strip .tab-close")
    answer(session, "Discard")  # the editor's SQL was never saved
    until("the worker to let the result go", lambda: session.run(HELD) == 0)
    return gaps


def window_run(exe, env, data_home, backend, rows, cycles):
    trace = os.path.join(data_home, "bridge-trace.txt")
    env = dict(env, QX_BRIDGE_TRACE=trace)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, backend)
        session.run(APPEARS, ".schema-tree .tree-item")
        new_tab(session, backend)
        before = web_rss_kb(data_home)
        peak = PeakRss(data_home)
        peak.start()
        perf = profile(data_home)
        seen = run_query(session)
        if perf:
            perf.send_signal(2)
            perf.wait()
        seen["program"] = program_steps(trace, seen["wall"], seen["ready"])
        seen.update(close_tab(session, rows))
        time.sleep(5)
        peak.stopped = True
        seen.update(before=before, peak=max(peak.peak, before), after=web_rss_kb(data_home))
        # The same again in new tabs of the same window: what each closed result leaves behind.
        seen["cycles"] = []
        for _ in range(cycles):
            new_tab(session, backend)
            cycle = run_query(session)
            cycle.update(close_tab(session, rows))
            time.sleep(5)
            seen["cycles"].append(dict(cycle, rss=web_rss_kb(data_home)))
        seen["bridge"] = session.run(BRIDGE, backend.sql)
        return seen
    finally:
        session.end()
        driver.close()


def verdict(ok):
    return "met" if ok else "NOT MET"


def report(core_s, engine_first_s, w):
    core_ms, engine_ms = core_s * 1000, engine_first_s * 1000
    print(f"first rows painted {w['first']:.0f} ms (goal <= core + 500 = {core_ms + 500:.0f}): "
          f"{verdict(w['first'] <= core_ms + 500)}")
    print(f"the engine's first row at {engine_ms:.0f} ms: first rows painted {w['first'] - engine_ms:.0f} ms after it "
          f"(goal <= 1000): {verdict(w['first'] - engine_ms <= 1000)}")
    print(f"all rows ready {w['ready']:.0f} ms = {w['ready'] / core_ms:.2f} x core (goal <= 1.5): "
          f"{verdict(w['ready'] <= 1.5 * core_ms)}")
    print(f"longest frame gap {w['gap']:.0f} ms (goal <= 50: {verdict(w['gap'] <= 50)}); gaps over 50 ms at "
          f"[start ms, length ms]: "
          f"{w['gaps'][:20]}")
    print("the page's steps [what, ms after Ctrl-Enter]: " + ", ".join(f"{n} {t}" for n, t in w["marks"]))
    print(f"Ctrl-Enter at wall clock {w['wall'] / 1000:.3f} s")
    print("the program's steps: " + ", ".join(f"{n} {t}" for n, t in w["program"]))
    b = w["bridge"]
    if b.get("ms"):
        print(f"bridge alone: {b['size'] / 1e6 / (b['ms'] / 1000):.0f} MB/s ({b['size'] / 1048576:.1f} MiB {b['road']}, "
              f"{b['ms']:.0f} ms; goal >= 150: {verdict(b['size'] / 1e6 / (b['ms'] / 1000) >= 150)}); "
              f"a tiny command's round trip {b['tiny']:.1f} ms")
    else:
        print(f"bridge alone: {b}")
    print(f"web process RSS before {w['before'] // 1024} MiB, peak {w['peak'] // 1024} MiB, after closing the tab "
          f"{w['after'] // 1024} MiB = {w['after'] / max(w['before'], 1):.2f} x before (goal <= 1.15): "
          f"{verdict(w['after'] <= 1.15 * max(w['before'], 1))}")
    if w["cycles"]:
        every = [w] + w["cycles"]
        print(f"web process RSS after each of {len(w['cycles'])} more open/run/close cycles: "
              + ", ".join(f"{c['rss'] // 1024}" for c in w["cycles"])
              + f" MiB; last = {w['cycles'][-1]['rss'] / max(w['before'], 1):.2f} x before (goal <= 1.15): "
              + verdict(w["cycles"][-1]["rss"] <= 1.15 * max(w["before"], 1)))
        print(f"over all {len(every)} runs, median (min-max): "
              + "; ".join(f"{name} {statistics.median(c[key] for c in every):.0f} ms "
                          f"({min(c[key] for c in every):.0f}-{max(c[key] for c in every):.0f})"
                          for name, key in (("first rows painted", "first"), ("all rows ready", "ready"),
                                            ("longest frame gap", "gap")))
              + f"; first rows after the engine's first row {statistics.median(c['first'] for c in every) - engine_ms:.0f} ms")


def main():
    exe, invoke, probe = (os.path.realpath(a) for a in sys.argv[1:4])
    extensions = os.path.join(os.path.dirname(exe), "web-extensions")
    # --quick: the real program only, without the minimal program's rounds.
    quick = "--quick" in sys.argv[4:]
    # --shared: the shared-memory road only.
    program_roads = {k: v for k, v in ROADS.items() if k == "shared memory" or "--shared" not in sys.argv[4:]}
    option = lambda name, default: int(next((a.split("=", 1)[1] for a in sys.argv[4:]
                                             if a.startswith(f"--{name}=")), default))
    rows, cycles = option("rows", ROWS), option("cycles", 0)
    names = [a for a in sys.argv[4:] if not a.startswith("--")] or list(ENGINES)
    for name in names:
        with scratch_folder(f"qx-window-bench-{name}-") as work:
            data_home = os.path.join(work, "data")
            os.mkdir(data_home)
            env = dict(os.environ, XDG_DATA_HOME=data_home, GDK_BACKEND="x11")
            backend = ENGINES[name](work, rows)
            core_s, size = core_time(invoke, backend, work)
            engine_first_s = backend.first_row_s()
            reply = os.path.join(work, "reply.bin")
            roads = {"scheme, 4 MiB pieces at once": f"size={size}&piece={4 << 20}",
                     "handed over whole": f"size={size}&piece={size}&mode=handoff"}
            probe_times = {} if quick else {road: probe_ms(probe, extensions, reply, page)
                                            for road, page in roads.items()}
            print(f"== {name}, {rows:,} rows: reply {size / 1048576:.1f} MiB; core alone (qx-invoke --raw) {core_s * 1000:.0f} ms"
                  f"; the engine's first row {engine_first_s * 1000:.0f} ms")
            for road, ms in probe_times.items():
                print(f"minimal program, {road}: {ms:.0f} ms = {size / 1e6 / (ms / 1000):.0f} MB/s")
            for i, (road, variables) in enumerate(program_roads.items()):
                # A data folder of its own: a program still ending would take the next start over.
                home = os.path.join(work, f"data-{i}")
                os.mkdir(home)
                print(f"-- the program, {road}")
                report(core_s, engine_first_s, window_run(exe, dict(env, XDG_DATA_HOME=home, **variables), home, backend, rows, cycles))
                sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
