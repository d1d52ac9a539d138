"""Dragging the scrollbar thumb of a ten-million-row result with the real pointer, in the real program's window.

    testing/with-xvfb.sh dbus-run-session -- python3 grid_drag_test.py <path of quarnetix> clickhouse|postgres

ClickHouse is played by a small fake of its HTTP interface in this file (a ten-million-row JSONCompactStrings
reply to the query naming its table, an empty result to the window's catalog queries); PostgreSQL is the test
server (QX_PG_* name it). The pointer presses on the grid's scrollbar thumb and moves it to the bottom in 20
steps through XTest, as a person's hand does, under Openbox: at once and 50 ms after each step every row between
the header and the bottom edge is drawn, one after another, each with its number (its cells may wait for their
values); every frame painted meanwhile (read in each animation frame) shows the rows of its own scroll offset;
and the scroll range keeps its height, there and at its end and a pixel above it, so the thumb does not jitter.
Then PageDown is held 3 s on a focused cell, released, and the thumb dragged to the end at once: the view stays
at the end while the key's queued repeats are handled. Last, PageDown held on a page kept as busy as a slower
machine's, then Ctrl+End, shows the last row focused within 1 s of the press, or ten times a lone Ctrl+End's move
timed in the same run if that is longer, and draws few moves after the release (not one for each queued repeat);
the same for ArrowDown held, then Ctrl+Home and the first row.
"""
import http.server
import os
import sys
import threading
import time

from big_result_test import SCROLL_TO, fills, last_at_bottom, patiently
from database_window_test import need, shows, visible
from desktop_test import WindowManager
from program_test import APPEARS, call, call_json, check, click, run_case, type_into, until, window_showing
from webdriver import Driver
from xinput import XInput

ROWS = 10_000_000
ROW_HEIGHT = 24
STEPS = 20
GRID = visible(".grid-scroll")

# The rows drawn in the band between the header's bottom and the view's bottom edge, read at once (no waiting
# for a frame): [row, top, bottom, number shown], with the band's edges, the range's height and its offset.
BAND = """
const [css, done] = arguments;
const e = document.querySelector(css);
const box = e.getBoundingClientRect();
const top = e.querySelector('.grid-head').getBoundingClientRect().bottom;
const bottom = box.top + e.clientTop + e.clientHeight;
const rows = Array.from(e.querySelectorAll('.grid-row'), r => {
  const b = r.getBoundingClientRect();
  return [Number(r.dataset.row), b.top, b.bottom, r.querySelector('.grid-num')?.textContent ?? ''];
}).filter(r => r[2] > top + 0.5 && r[1] < bottom - 0.5).sort((a, b) => a[0] - b[0]);
done({top, bottom, rows, height: e.scrollHeight, offset: e.scrollTop});
"""

# From each animation frame on until stopped, what that frame paints (the page is as it will be drawn once the
# frame's callbacks have run): the scroll offset, the heights that scale it, and the first row in view with its
# top. A scroll is handled before the frame's callbacks, so its rows must already be in place.
FRAMES = """
const [css, done] = arguments;
const e = document.querySelector(css);
const frames = [];
let live = true;
window.__qxFrames = () => { live = false; return frames; };
const look = () => {
  if (!live) return;
  const box = e.getBoundingClientRect();
  const head = e.querySelector('.grid-head').getBoundingClientRect().bottom;
  const body = e.querySelector('.grid-body');
  const first = Array.from(e.querySelectorAll('.grid-row'), r => [Number(r.dataset.row), r.getBoundingClientRect()])
    .filter(([, b]) => b.bottom > head + 0.5).sort((a, b) => a[0] - b[0])[0];
  frames.push({offset: e.scrollTop, view: box.top + e.clientTop + e.clientHeight - head, body: body.offsetHeight,
               row: first ? first[0] : null, top: first ? first[1].top - head : null});
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
done(true);
"""
FRAMES_STOP = "arguments[arguments.length - 1](window.__qxFrames());"

# Keeps the page's thread busy for the given milliseconds from its next task on; answers at once.
BUSY = """
const [ms, done] = arguments;
setTimeout(() => { const end = performance.now() + ms; while (performance.now() < end); }, 0);
done(true);
"""
# From the next animation frame on, whether a frame shows the row whole below the header with its cell focused;
# window.__qxReached() answers the wall-clock time in ms of the first that did (null before).
REACHED = """
const [css, row, done] = arguments;
const e = document.querySelector(css);
let at = null;
window.__qxReached = () => at;
const look = () => {
  const head = e.querySelector('.grid-head').getBoundingClientRect().bottom;
  const bottom = e.getBoundingClientRect().top + e.clientTop + e.clientHeight;
  const r = e.querySelector(`.grid-row[data-row='${row}']`);
  const b = r && r.getBoundingClientRect();
  if (b && b.top >= head - 0.5 && b.bottom <= bottom + 0.5 && r.querySelector('.grid-cell.focus')) at = Date.now();
  else requestAnimationFrame(look);
};
requestAnimationFrame(look);
done(true);
"""
FOCUSED_ROW = """
const [css, done] = arguments;
const c = document.querySelector(`${css} .grid-cell.focus`);
done([c ? c.closest('.grid-row').dataset.row : null, document.activeElement.className]);
"""
REACHED_AT = "arguments[arguments.length - 1](window.__qxReached());"
# From the next animation frame on, the focused row of each frame that shows it moved; window.__qxMoves() stops
# and answers them.
MOVES = """
const [css, done] = arguments;
const moves = [];
let live = true;
let last = null;
window.__qxMoves = () => { live = false; return moves; };
const look = () => {
  if (!live) return;
  const c = document.querySelector(`${css} .grid-cell.focus`);
  const row = c ? c.closest('.grid-row').dataset.row : null;
  if (row !== last) moves.push(row);
  last = row;
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
done(true);
"""
MOVES_STOP = "arguments[arguments.length - 1](window.__qxMoves());"
SCROLL_END_OFFSET = "const e = document.querySelector(arguments[0]); arguments[1](e.scrollHeight - e.clientHeight);"

# The vertical scrollbar's track on the screen: its x in the middle of the bar (overlay bars, which take no
# width, show over the view's right edge) and its top and bottom.
TRACK = """
const [css, done] = arguments;
const e = document.querySelector(css);
const box = e.getBoundingClientRect();
const bar = e.offsetWidth - e.clientWidth - e.clientLeft * 2;
const x = window.screenX + box.right - e.clientLeft - (bar > 0 ? bar / 2 : 4);
const y = window.screenY + (window.outerHeight - window.innerHeight);
done({x, top: y + box.top + e.clientTop, bottom: y + box.top + e.clientTop + e.clientHeight, bar});
"""


def band_faults(band, count):
    """What is wrong with the band: no row, a gap, a row out of place or without its number."""
    rows = band["rows"]
    if not rows:
        return ["no row at all"]
    faults = []
    if rows[0][1] > band["top"] + 0.5:
        faults.append(f"a gap under the header: {rows[0]}")
    for a, b in zip(rows, rows[1:]):
        if b[0] != a[0] + 1 or abs(b[1] - a[2]) > 0.5:
            faults.append(f"rows out of place: {a} {b}")
    if rows[-1][2] < band["bottom"] - 0.5 and rows[-1][0] != count - 1:
        faults.append(f"a gap above the bottom edge at {band['bottom']}: {rows[-1]}")
    for r in rows:
        if r[3].replace(",", "") != str(r[0] + 1):
            faults.append(f"row {r[0]} numbered {r[3]!r}")
    return faults


def frame_faults(frames, count):
    """The frames whose first row in view is not the one their scroll offset shows: rows drawn for an earlier
    offset. The offset of a scaled range is scaled as the grid does it (scrollWindow.ts)."""
    faults = []
    for f in frames:
        if f["row"] is None:
            faults.append(("no row", f))
            continue
        full = count * ROW_HEIGHT
        ratio = (full - f["view"]) / (f["body"] - f["view"]) if f["body"] > f["view"] and full > f["body"] else 1
        shows = max(0.0, min(f["offset"] * ratio, full - f["view"]))
        if abs(f["row"] * ROW_HEIGHT - f["top"] - shows) > 1:
            faults.append((f"row {f['row']} at {f['top']:.1f} for {shows:.1f}", f))
    return faults


def drag_thumb(session, x, steps=STEPS, look=True, track=None):
    """Drags the thumb from the top of the track to its bottom in `steps` steps; answers each step's band, read
    at once and 50 ms later (when asked to look)."""
    track = track or session.run(TRACK, GRID)
    seen = []

    def read(step):
        seen.append((step, session.run(BAND, GRID)))
        time.sleep(0.05)
        seen.append((step, session.run(BAND, GRID)))

    start = (track["x"], track["top"] + 8)
    x.move(start[0] - 40, start[1] + 40)  # into the view first: overlay scrollbars show once the pointer is in
    x.move(*start)
    x.drag(start, (track["x"], track["bottom"] - 4), steps=steps, after_step=read if look else None)
    return track, seen


def check_drag(session, x, where):
    height = session.run(BAND, GRID)["height"]
    session.run(FRAMES, GRID)
    try:
        track, seen = drag_thumb(session, x)
    finally:
        frames = session.run(FRAMES_STOP)
    moved = len({f["offset"] for f in frames})
    stale = frame_faults(frames, ROWS)
    check(moved > STEPS // 2 and not stale,
          f"{where}: of {len(frames)} frames painted while dragging ({moved} offsets), {len(stale)} show rows "
          f"not at their offset: {stale[:3]}")
    offsets = [band["offset"] for _, band in seen[1::2]]
    check(offsets[-1] > offsets[STEPS // 2] > 0,
          f"{where}: the pointer on the scrollbar ({track}) moves the thumb: offsets {offsets}")
    faults = [(step, band_faults(band, ROWS), band) for step, band in seen]
    empty = sum(1 for _, f, _ in faults if f == ["no row at all"])
    wrong = [(step, f[:2], band["offset"]) for step, f, band in faults if f]
    check(not wrong, f"{where}: while dragging, {len(wrong)} of {len(seen)} looks ({STEPS} steps, each at once "
                     f"and 50 ms later) found the band wrong, {empty} with no row at all: {wrong[:4]}")
    heights = sorted({band["height"] for _, band in seen} | {height})
    check(len(heights) == 1, f"{where}: the scroll range's height changed while dragging: {heights}")
    # Released at the bottom, the rows fill in with their values; the range keeps its height at its end and a
    # pixel above it.
    fills(session, GRID, ROWS, f"{where}, after the drag")
    session.run(SCROLL_TO, GRID, None, None)
    last_at_bottom(session, GRID, ROWS, f"{where}, at the end")
    at_end = session.run(BAND, GRID)["height"]
    session.run(SCROLL_TO, GRID, 1, None)
    fills(session, GRID, ROWS, f"{where}, a pixel above the end")
    above = session.run(BAND, GRID)["height"]
    check(at_end == above == height, f"{where}: the range is {height} px high, {at_end} at its end and {above} "
                                     "a pixel above it")


def held_page_down(session, x, where):
    """PageDown held for 3 s on a focused cell, released, and the thumb dragged to the bottom at once: the key's
    repeats still queued then must not pull the view back from the end. The page is kept busy from the hold's
    third second until after the drag, as a slower machine's is while it draws, so that the key's repeats and
    the drag's pointer events queue together."""
    session.run(SCROLL_TO, GRID, None, 0)
    fills(session, GRID, ROWS, f"{where}, back at the top")
    x.click(*x.screen_point(session, f"{GRID} .grid-row[data-row='1'] .grid-cell"))
    shows(session, f"{GRID} .grid-row[data-row='1'] .grid-cell.focus")
    track = session.run(TRACK, GRID)
    x.key("pagedown", True)
    try:
        time.sleep(2)
        session.run(BUSY, 2500)
        time.sleep(1)
    finally:
        x.key("pagedown", False)
    drag_thumb(session, x, steps=4, look=False, track=track)
    offsets = []
    for _ in range(30):
        offsets.append(session.run(BAND, GRID)["offset"])
        time.sleep(0.1)
    end = session.run(SCROLL_END_OFFSET, GRID)
    check(all(o >= end - 1 for o in offsets[-20:]), f"{where}: PageDown held and released, then the thumb dragged "
                                                    f"to the end at {end}: the offsets after it {offsets}")
    last_at_bottom(session, GRID, ROWS, f"{where}, after PageDown held and the drag to the end")


def reach(session, x, keys, row, what):
    """Presses the chord and answers the seconds from the press until a frame showed the row focused in view."""
    session.run(REACHED, GRID, row)
    pressed = time.time()
    x.chord(*keys)
    try:
        at = until(f"{what}: row {row} focused in view", lambda: session.run(REACHED_AT), timeout=120)
    except AssertionError as e:
        focused = session.run(FOCUSED_ROW, GRID)
        band = session.run(BAND, GRID)
        raise AssertionError(f"{e}; the focused row {focused}, the rows in view {[r[0] for r in band['rows']][:3]}… "
                             f"at offset {band['offset']}") from None
    return at / 1000 - pressed


# Where the keyboard focus is, and what the pointer pressed last: its classes and its place in the page.
HOLDS_FOCUS = """
const [css, done] = arguments;
const e = document.querySelector(css);
done({grid: document.activeElement === e, focus: document.activeElement.className, pressed: window.__qxPressed});
"""
WATCH_PRESS = """
window.__qxPressed = null;
document.addEventListener('mousedown', (e) => {
  window.__qxPressed = [e.target.tagName, e.target.className, e.clientX, e.clientY];
}, {capture: true, once: true});
arguments[arguments.length - 1](true);
"""


def focus_cell(session, x, row, where):
    """Clicks the row's cell: it is selected and the grid holds the keyboard focus, so that keys held next reach
    it (a press that misses the cell says what it hit)."""
    session.run(SCROLL_TO, GRID, None, 0)
    fills(session, GRID, ROWS, f"{where}, back at the top")
    session.run(WATCH_PRESS)
    # A second click on the cell within the double-click time (GTK's 400 ms) would open its value's viewer.
    time.sleep(0.5)
    x.click(*x.screen_point(session, f"{GRID} .grid-row[data-row='{row}'] .grid-cell"))
    try:
        until("the grid to hold the keyboard focus", lambda: session.run(HOLDS_FOCUS, GRID)["grid"], timeout=5)
    except AssertionError:
        held = session.run(HOLDS_FOCUS, GRID)
        raise AssertionError(f"{where}: the click on row {row} left the keyboard focus on {held['focus']!r}; the "
                             f"press hit {held['pressed']}") from None
    shows(session, f"{GRID} .grid-row[data-row='{row}'] .grid-cell.focus")


def held_then_jump(session, x, where):
    """A key held while the page is as busy as a slower machine's queues its repeats in the window; the jump
    pressed at its release must not wait behind them (a move drawn for each repeat took 4.5-15 s under load).
    The bound is 1 s, or ten times a lone jump's move timed now on this machine if that is longer; and the
    frames after the release show a few moves, not one for each of the repeats queued then."""
    focus_cell(session, x, 1, where)
    single = reach(session, x, ("ctrl", "end"), ROWS - 1, f"{where}, Ctrl+End alone")
    single = max(single, reach(session, x, ("ctrl", "home"), 0, f"{where}, Ctrl+Home alone"))
    bound = max(1.0, 10 * single)
    for held, jump, row in (("pagedown", ("ctrl", "end"), ROWS - 1), ("down", ("ctrl", "home"), 0)):
        focus_cell(session, x, 1, where)
        x.key(held, True)
        try:
            # Busy for 3 s from the hold's second second (75 repeats queue); the key is let go 0.3 s after the
            # page is free again.
            time.sleep(1)
            session.run(BUSY, 3000)
            time.sleep(3.3)
        finally:
            session.run(MOVES, GRID)
            x.key(held, False)
        took = reach(session, x, jump, row, f"{where}, {held} held")
        moves = session.run(MOVES_STOP)
        name = "+".join(jump)
        print(f"{where}: {held} held, then {name}: {took:.2f} s (a lone jump {single:.2f} s), {len(moves)} moves "
              "drawn from the release on", flush=True)
        # About 75 repeats queue while the page is busy; the moves drawn after them are few, however slow.
        check(took <= bound and len(moves) <= 20,
              f"{where}: {held} held on a busy page, then {name}: row {row} focused in view {took:.2f} s after the "
              f"press (a lone {name} took {single:.2f} s, the bound is {bound:.2f} s), after {len(moves)} moves "
              f"drawn from the release on: {moves[:12]}")
        time.sleep(0.5)
        shows(session, f"{GRID} .grid-row[data-row='{row}'] .grid-cell.focus")


class ClickHouseFake:
    """ClickHouse's HTTP interface as far as the window uses it: the query naming `drag_rows` gets ROWS rows of
    one UInt64 column as one JSONCompactStrings reply; any other text an empty result."""
    sql = "SELECT g FROM drag_rows"

    def __init__(self):
        self.reply = (b'{"meta":[{"name":"g","type":"UInt64"}],"data":['
                      + ",".join(f'["{i}"]' for i in range(1, ROWS + 1)).encode()
                      + b'],"rows":' + str(ROWS).encode() + b"}")
        empty = b'{"meta":[],"data":[],"rows":0}'
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                text = self.rfile.read(length) + self.path.encode()
                body = fake.reply if b"drag_rows" in text else empty
                self.send_response(200)
                self.send_header("Content-Type", "application/json; charset=UTF-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def config(self):
        return {"type": "ClickHouse", "options": {"protocol": "http", "host": "127.0.0.1",
                                                  "port": self.server.server_address[1], "user": "default",
                                                  "password": "", "database": "default", "readonly": True}}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Postgres:
    sql = f"SELECT g FROM generate_series(1, {ROWS}) g"

    def config(self):
        return {"type": "PostgreSQL", "options": {
            "host": need("QX_PG_HOST"), "port": int(need("QX_PG_PORT")), "user": need("QX_PG_USER"), "password": "",
            "database": "postgres", "readonly": True, "tls": {"mode": "Disabled", "config": {}}}}

    def close(self):
        pass


BACKENDS = {"clickhouse": ClickHouseFake, "postgres": Postgres}


def open_window(session, backend):
    """The database window of a connection saved with the backend's settings."""
    session.run(APPEARS, "#root")
    cid = call_json(session, "create_connection", {"name": "drag", "config": backend.config()})
    item = next(c for c in call_json(session, "connection_list") if c["cid"] == cid)
    call(session, "new_database_window", {"connection": item, "closeConnectionsWindow": False, "reopenIfExists": True})
    session.switch(until("the database window", lambda: window_showing(session, "database.html")))
    session.run(APPEARS, ".schema-tree")


def run(exe, env, name):
    backend = BACKENDS[name]()
    wm = WindowManager(env)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    x = XInput(env)
    try:
        open_window(session, backend)
        click(session, "xpath", "//button[normalize-space() = '+'] | //div[@class = 'db-status']/button")
        session.run(APPEARS, visible(".sql-editor textarea"))
        type_into(session, visible(".sql-editor textarea"), backend.sql)
        type_into(session, visible(".sql-editor textarea"), "\ue009\ue007")  # Ctrl-Enter
        stats = patiently(lambda: shows(session, visible(".grid-stats"), " ms"))
        check(any("10,000,000" in s for s in stats), f"the row count: {stats}")
        fills(session, GRID, ROWS, "at the top")
        check_drag(session, x, name)
        held_page_down(session, x, name)
        held_then_jump(session, x, name)
    finally:
        x.close()
        session.end()
        driver.close()
        wm.close()
        backend.close()


def main():
    name = sys.argv[2]
    return run_case(f"the scrollbar of ten million rows dragged ({name})", f"qx-grid-drag-{name}-",
                    lambda exe, env, work, data_home: run(exe, env, name))


if __name__ == "__main__":
    sys.exit(main())
