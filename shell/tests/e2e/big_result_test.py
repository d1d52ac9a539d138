"""Results of 1,000,000 and 10,000,000 rows in the database window of the real program.

    testing/with-xvfb.sh dbus-run-session -- python3 big_result_test.py <path of quarnetix>

The reply is far larger than one piece of the bridge, so it travels as pieces fetched in parallel into the
results worker. The rows show, the grid scrolls to the last one, and once the tab is closed the worker holds
no result. Ten million rows outgrow what WebKit lays out, so the grid scales its scroll range: at its top, in
its middle, at its end and a pixel above it the rows drawn still fill the view between header and bottom edge.
"""
import os
import sqlite3
import sys

from database_window_test import PRESS, SCROLL_END, SELECT, answer, connect, shows, visible
from program_test import APPEARS, check, click, run_case, type_into, until
from webdriver import Driver, WebDriverError

ROWS = 1_000_000

HUGE = 10_000_000
HUGE_QUERY = (f"WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM c WHERE g < {HUGE}) "
              "SELECT g, g * 2 FROM c")

HELD = "const done = arguments[arguments.length - 1]; window.__QX_RESULTS_HELD().then(done, e => done(String(e)));"

# Scrolls the grid: to its end (null), or to `above` pixels above its end, or to a share of its range.
SCROLL_TO = """
const [css, above, share, done] = arguments;
const e = document.querySelector(css);
const end = e.scrollHeight - e.clientHeight;
e.scrollTop = share !== null ? Math.round(end * share) : above === null ? e.scrollHeight : end - above;
e.dispatchEvent(new Event('scroll'));
done(e.scrollTop);
"""

# Where the grid's rows are on screen: the band between the header's bottom and the view's bottom edge (above
# any horizontal scrollbar), and each row drawn as [number, top, bottom, first cell's text].
GEOMETRY = """
const [css, done] = arguments;
const e = document.querySelector(css);
const box = e.getBoundingClientRect();
const rows = Array.from(e.querySelectorAll('.grid-row'), r => {
  const b = r.getBoundingClientRect();
  return [Number(r.dataset.row), b.top, b.bottom, r.querySelector('.grid-cell')?.textContent ?? ''];
});
done({top: e.querySelector('.grid-head').getBoundingClientRect().bottom, bottom: box.top + e.clientTop + e.clientHeight,
      rows});
"""


def drawn(session, css, where):
    """The grid's geometry once the rows in view hold their values (their blocks arrive on their own)."""
    last = {}

    def probe():
        last.update(session.run(GEOMETRY, css))
        seen = [r for r in last["rows"] if r[2] > last["top"] and r[1] < last["bottom"]]
        return dict(last) if seen and all(r[3] for r in seen) else None
    try:
        return until("the rows in view to hold their values", probe)
    except AssertionError:
        rows = last.get("rows", [])
        raise AssertionError(f"{where}: no filled rows between {last.get('top')} and {last.get('bottom')}; "
                             f"drawn: {rows[:2]} … {rows[-2:]}") from None


def fills(session, css, count, where):
    """The rows in view follow one another with no gap from the header to the bottom edge (or to the last row),
    each showing its own value; answers them."""
    g = drawn(session, css, where)
    seen = sorted(r for r in g["rows"] if r[2] > g["top"] and r[1] < g["bottom"])
    check(seen[0][1] <= g["top"] + 0.5, f"{where}: a gap under the header: {g['top']} {seen[:2]}")
    for a, b in zip(seen, seen[1:]):
        check(b[0] == a[0] + 1 and abs(b[1] - a[2]) <= 0.5, f"{where}: rows out of place: {a} {b}")
    check(seen[-1][2] >= g["bottom"] - 0.5 or seen[-1][0] == count - 1,
          f"{where}: a gap above the bottom edge at {g['bottom']}: {seen[-2:]}")
    for r in seen:
        check(r[3].replace(",", "") == str(r[0] + 1), f"{where}: row {r[0]} shows {r[3]!r}")
    return g, seen


def last_at_bottom(session, css, count, where):
    g, seen = fills(session, css, count, where)
    last = seen[-1]
    check(last[0] == count - 1 and abs(last[2] - g["bottom"]) <= 1 and last[1] >= g["top"],
          f"{where} the last row sits at the bottom edge {g['bottom']}: {seen[-2:]}")


def ends_at_bottom(session, css, count):
    """Scrolled to the end, the last row sits whole against the bottom edge; a pixel above, it still shows."""
    session.run(SCROLL_TO, css, None, None)
    last_at_bottom(session, css, count, "at the end")
    session.run(SCROLL_TO, css, 1, None)
    g, seen = fills(session, css, count, "a pixel above the end")
    check(seen[-1][0] == count - 1 and seen[-2][0] == count - 2 and seen[-2][2] <= g["bottom"] + 0.5,
          f"a pixel above the end the last rows show: {seen[-2:]} above {g['bottom']}")


def huge(session):
    """Ten million rows: a scaled scroll range, filled at its top, middle and end."""
    grid = visible(".grid-scroll")
    click(session, "xpath", "//nav[@class = 'tab-strip']/button | //div[@class = 'db-status']/button")
    session.run(APPEARS, visible(".sql-editor textarea"))
    type_into(session, visible(".sql-editor textarea"), HUGE_QUERY)
    type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")  # Ctrl-Enter
    stats = patiently(lambda: shows(session, visible(".grid-stats"), " ms"))
    check(any("10,000,000" in s or "10000000" in s for s in stats), f"the row count: {stats}")
    g, seen = fills(session, grid, HUGE, "at the top")
    check(seen[0][0] == 0 and abs(seen[0][1] - g["top"]) <= 0.5, f"the first row under the header: {seen[:1]} {g['top']}")
    check(session.run(SCROLL_TO, grid, None, None) < 16_000_000, "the scroll range is scaled")
    ends_at_bottom(session, grid, HUGE)
    session.run(SCROLL_TO, grid, None, 0.5)
    _, seen = fills(session, grid, HUGE, "in the middle")
    check(abs(seen[0][0] - HUGE / 2) < HUGE / 100, f"the middle of the range shows the middle rows: {seen[:1]}")
    # Ctrl-End from a selected cell scrolls the last row into view the same way.
    session.run(PRESS, f"{grid} .grid-row[data-row='{seen[1][0]}'] .grid-cell", 0, SELECT)
    type_into(session, grid, "\ue009\ue010")
    shows(session, f"{grid} .grid-row[data-row='{HUGE - 1}'] .grid-cell.focus")
    last_at_bottom(session, grid, HUGE, "after Ctrl-End")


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
        ends_at_bottom(session, visible(".grid-scroll"), ROWS)
        check(session.run(HELD) == 1, "the worker holds the one result")

        click(session, "css selector", ".tab-strip .tab-close")
        answer(session, "Discard")  # the editor's SQL was never saved
        until("the worker to let the result go", lambda: session.run(HELD) == 0)
        huge(session)
    finally:
        session.end()
        driver.close()


def main():
    return run_case("a million and ten million rows in the database window", "qx-big-result-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
