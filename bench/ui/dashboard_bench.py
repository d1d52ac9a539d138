"""The dashboard under load in the real program's window (WebKitGTK under Xvfb, driven by WebDriver).

    dashboard_bench.py <quarnetix> [seconds]

A SQLite file holds 10,000 rows. Three dashboards are measured in turn, each for the given time (30 s) after its
first results have shown:
  chart   refreshing every 5 s, one composed chart (bars, a line and an area) of the 10,000 rows and 11 table widgets of them
  tables  refreshing every 5 s, 12 table widgets of the same rows
  still   the same 12 tables never refreshing: what the page and the machine give without the dashboard's work
For each: the longest gap between two animation frames of the page (the longest main-thread task, since a
frame waits for it; goal <= 100 ms), the median gap, and the longest task that the page's long-task observer
reported where WebKit has one.
"""
import json
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "tests", "e2e"))

from database_window_test import connect, visible  # noqa: E402
from program_test import APPEARS, call, click, run_case  # noqa: E402
from webdriver import Driver  # noqa: E402

ROWS = 10_000
WIDGETS = 12

WATCH = """
const done = arguments[arguments.length - 1];
const w = window.__bench = {gaps: [], last: performance.now(), longtask: null};
try {
  new PerformanceObserver((l) => l.getEntries().forEach((e) => (w.longtask = Math.max(w.longtask ?? 0, e.duration))))
    .observe({type: "longtask", buffered: false});
} catch (e) {}
const frame = () => {
  const now = performance.now();
  w.gaps.push(now - w.last);
  w.last = now;
  if (!w.stop) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
done(true);
"""
STOP = """
const done = arguments[arguments.length - 1];
const w = window.__bench; w.stop = true;
done({longest: Math.max(...w.gaps), median: w.gaps.slice().sort((a, b) => a - b)[w.gaps.length >> 1],
      frames: w.gaps.length, longtask: w.longtask});
"""
CONNECTION = "arguments[arguments.length - 1](JSON.parse(window.__CONNECTION).cid);"


class Rows:
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "dash.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE m (id INTEGER PRIMARY KEY, day TEXT, a INTEGER, b REAL, c INTEGER)")
            db.execute("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
                       "INSERT INTO m SELECT x, 'd' || x, x % 97, (x % 13) * 1.5, x % 7 FROM n", (ROWS,))

    def form(self):
        return {"#f-path": self.path}


def composed():
    return {"type": "composed", "config": {
        "axis": {"x": {"hidden": False}, "y": {"hidden": False}}, "layout": "horizontal", "categoryDataKey": "day",
        "bars": [{"dataKey": "a", "barSize": 2, "fill": "#4e79a7"}],
        "lines": [{"dataKey": "b", "stroke": "#f28e2b", "type": "linear"}],
        "areas": [{"dataKey": "c", "fill": "#59a14f", "type": "linear"}]}}


def dashboard(session, cid, with_chart, interval):
    for w in json.loads(call(session, "widget_list", {"cid": cid})):
        call(session, "delete_widget", {"wid": w["wid"]})
    for i in range(WIDGETS):
        chart = with_chart and i == 0
        config = {"name": f"w{i}", "source": "SELECT id, day, a, b, c FROM m", "interval": interval,
                  "options": composed() if chart else {"type": "table", "config": {}}}
        call(session, "create_widget", {"cid": cid, "width": 380, "height": 260, "x": (i % 4) * 390,
                                        "y": (i // 4) * 270, "config": config})


def measure(session, seconds, with_chart):
    click(session, "css selector", ".open-dashboard")
    session.run(APPEARS, visible(".widget .grid-row"))
    if with_chart:
        session.run(APPEARS, visible(".widget .recharts-bar-rectangle"))
    session.run(WATCH)
    time.sleep(seconds)
    return session.run(STOP)


def run(exe, env, work, seconds):
    backend = Rows(work)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    results = {}
    try:
        connect(session, backend)
        cid = session.run(CONNECTION)
        for name, with_chart, interval in (("chart", True, 5), ("tables", False, 5), ("still", False, 0)):
            dashboard(session, cid, with_chart, interval)
            # A fresh dashboard tab lists the widgets just made.
            session.run("document.querySelectorAll('.tab-strip .tab-close').forEach(b => b.click());"
                        "arguments[arguments.length - 1](true);")
            results[name] = measure(session, seconds, with_chart)
    finally:
        session.end()
        driver.close()
    for name, r in results.items():
        longtask = "not reported" if r["longtask"] is None else f"{r['longtask']:.0f} ms"
        print(f"{name:6}: longest frame gap {r['longest']:.0f} ms (goal <= 100: {verdict(r['longest'] <= 100)}), "
              f"median {r['median']:.0f} ms, "
              f"{r['frames']} frames in {seconds} s, longest long task {longtask}")


def verdict(ok):
    return "met" if ok else "NOT MET"


def main():
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    return run_case("dashboard bench", "qx-dashboard-bench-",
                    lambda exe, env, work, data_home: run(exe, env, work, seconds))


if __name__ == "__main__":
    sys.exit(main())
