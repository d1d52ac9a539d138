"""End to end in the key-value window of the real program.

    testing/with-xvfb.sh dbus-run-session -- python3 kv_page_test.py <path of quarnetix> [redis|s3|cloudflare]

A connection made through the connections page opens the key-value page. On the Redis test server (database
11, emptied first) keys of every type and 250 more are listed page by page to the last, a hash of 100,000
fields opens with its first fields, a string and a hash
are edited with a time to live, a list another client changed after it was opened is not saved over that change
until reloaded, a list is deleted after the question, "+ New key" over a key whose bytes are not text asks before
replacing it, and the console runs a command, each checked with redis-cli; console replies of 2,000 and
100,000 items and their raw replies show with only the rows in view drawn, and the command line takes real
typing (XTest, under Openbox) beside them. On the
S3-compatible test server (testing/s3rver) objects are written from the
console, shown with their information and preview, and deleted. On a Workers KV API of our own
(workers_kv_fake.py) the keys are listed across pages, a value is written with its expiration and metadata,
a key is deleted, and "+ New key" creates a key and asks before replacing one.
"""
import os
import subprocess
import sys
import tempfile
import time

import workers_kv_fake
from database_window_test import answer, connect, fill, shows
from desktop_test import WindowManager
from program_test import APPEARS, call, check, click, run_case, type_into, until
from webdriver import Driver, WebDriverError
from xinput import XInput

# Clicks the listed key of that name the way a person's click reaches React.
PICK = """
const [name, done] = arguments;
const look = () => {
  const e = Array.from(document.querySelectorAll('.kv-key')).find(k => k.textContent.trim() === name);
  if (!e) return requestAnimationFrame(look);
  for (const type of ['mousedown', 'mouseup', 'click'])
    e.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, button: 0}));
  done(e.textContent);
};
look();
"""

# Scrolls the key list to its end until the count says the listing is complete; answers the count.
LIST_ALL = """
const done = arguments[arguments.length - 1];
const step = () => {
  const list = document.querySelector('.kv-keys');
  const count = document.querySelector('.kv-count').textContent;
  if (count !== '' && !count.endsWith('+') && !document.querySelector('.kv-keys .spinner')) return done(count);
  list.scrollTop = list.scrollHeight;
  list.dispatchEvent(new Event('scroll'));
  setTimeout(step, 50);
};
step();
"""


def need(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: start the test servers with testing/servers.sh")
    return value


def search(session, text):
    fill(session, ".kv-search", text)
    type_into(session, ".kv-search", "\ue007")


def console(session, line):
    click(session, "css selector", ".kv-console-tab")
    fill(session, ".kv-console-input", line)
    type_into(session, ".kv-console-input", "\ue007")
    shows(session, ".kv-console-command", f"> {line}", True)


def patiently(session, script, *args):
    """The script's answer, or None when the page was too busy to run it within the driver's time-out."""
    try:
        return session.run(script, *args)
    except WebDriverError:
        return None


def delete_shown(session, name):
    """Deletes the key on show after the page's question; it leaves the list."""
    click(session, "css selector", ".kv-delete")
    answer(session, "Delete")
    until(f"{name} to leave the list", lambda: name not in session.run(KEY_NAMES))


def replace_value(session, shown, text):
    """The value's one row, shown as `shown`, opens in a text box of its own, whose text `text` replaces."""
    shows(session, ".kv-text-chars", shown, True)
    click(session, "css selector", ".kv-text-chars")
    session.run(APPEARS, ".kv-text-editor")
    session.run("document.querySelector('.kv-text-editor').select(); arguments[arguments.length - 1](true);")
    type_into(session, ".kv-text-editor", text)


# The first two items of the console reply to a command, or null while it has none on show.
REPLY_ITEMS = """
const [command, done] = arguments;
const line = Array.from(document.querySelectorAll('.kv-console-line'))
  .find(l => l.querySelector('.kv-console-command').textContent === '> ' + command);
const items = line ? Array.from(line.querySelectorAll('.kv-console-row, li'), r => r.textContent).slice(0, 2) : [];
done(items.length ? items : null);
"""

# How many rows of a console reply's box (its items, or its raw reply) are in the document, and how many the
# box shows at once.
ROWS_DRAWN = """
const [command, selector, done] = arguments;
const line = Array.from(document.querySelectorAll('.kv-console-line'))
  .find(l => l.querySelector('.kv-console-command').textContent === '> ' + command);
const box = line.querySelector(selector);
const rows = box.querySelectorAll('.kv-console-row');
done([rows.length, Math.ceil(box.clientHeight / rows[0].offsetHeight)]);
"""

# Shows the raw reply of a console line; answers once it is drawn.
SHOW_RAW = """
const [command, done] = arguments;
const line = Array.from(document.querySelectorAll('.kv-console-line'))
  .find(l => l.querySelector('.kv-console-command').textContent === '> ' + command);
line.querySelector('.kv-console-result button.link').click();
const look = () => line.querySelector('.kv-debug .kv-console-row') ? done(true) : requestAnimationFrame(look);
look();
"""

# Scrolls the raw reply of a console line to its end; answers with the rows then drawn, or null while it is not
# drawn yet.
RAW_END = """
const [command, done] = arguments;
const line = Array.from(document.querySelectorAll('.kv-console-line'))
  .find(l => l.querySelector('.kv-console-command').textContent === '> ' + command);
const box = line.querySelector('.kv-debug');
if (!box) return done(null);
box.scrollTop = box.scrollHeight;
requestAnimationFrame(() => requestAnimationFrame(() =>
  done(Array.from(box.querySelectorAll('.kv-console-row'), r => r.textContent))));
"""

# The text of the question a create asks, or null once the new key's pane has gone without one.
ASKED = """
const done = arguments[arguments.length - 1];
const look = () => {
  const q = document.querySelector(".message-box[role='alertdialog'] .message-text");
  if (q) return done(q.textContent);
  if (!document.querySelector('.kv-new')) return done(null);
  requestAnimationFrame(look);
};
look();
"""

# How a create without a question ends: "created" once the new key's pane has gone, else the question or the
# error it shows.
CREATED = """
const done = arguments[arguments.length - 1];
const look = () => {
  const shown = document.querySelector(".message-box[role='alertdialog'] .message-text, .kv-new .kv-error");
  if (shown) return done(shown.textContent);
  if (!document.querySelector('.kv-new')) return done('created');
  requestAnimationFrame(look);
};
look();
"""

VALUE = "arguments[arguments.length - 1](document.querySelector(arguments[0]).value);"

# The text of a command's reply once its line shows one.
REPLY_OF = """
const [command, done] = arguments;
const line = Array.from(document.querySelectorAll('.kv-console-line'))
  .find(l => l.querySelector('.kv-console-command').textContent === '> ' + command);
const reply = line && line.querySelector('.kv-console-result, .kv-console-error');
done(reply ? reply.textContent : null);
"""

KEY_NAMES = "arguments[arguments.length - 1](Array.from(document.querySelectorAll('.kv-key'), k => k.textContent.trim()));"

# Scrolls the value's text to put a line at the top (one row a line) and opens that line's row for editing;
# answers the box's scrollTop.
EDIT_LINE = """
const [line, done] = arguments;
const box = document.querySelector('.kv-text');
box.scrollTop = (line - 1) * 18;
box.dispatchEvent(new Event('scroll'));
const look = () => {
  const row = Array.from(box.querySelectorAll('.kv-text-row'))
    .find(r => r.querySelector('.kv-text-line').textContent === String(line));
  if (!row) return requestAnimationFrame(look);
  row.querySelector('.kv-text-chars').dispatchEvent(new MouseEvent('click', {bubbles: true}));
  done(box.scrollTop);
};
look();
"""

# Once the value read back after Save is drawn: its box's scrollTop and the rows in view.
READ_BACK = """
const done = arguments[arguments.length - 1];
const look = () => {
  const box = document.querySelector('.kv-saved') && document.querySelector('.kv-text');
  if (!box || !box.querySelector('.kv-text-row')) return requestAnimationFrame(look);
  requestAnimationFrame(() => done([box.scrollTop, Array.from(box.querySelectorAll('.kv-text-row'),
    r => r.querySelector('.kv-text-line').textContent + ' ' + r.querySelector('.kv-text-chars').textContent)]));
};
look();
"""


# The widths of the new key's name box and type select, and the page's width.
NEW_KEY_WIDTHS = """
const done = arguments[arguments.length - 1];
const width = css => document.querySelector(css).getBoundingClientRect().width;
done([width('.kv-new-name'), width('.kv-new-type'), window.innerWidth]);
"""

PAGE_WIDTH = "arguments[arguments.length - 1](window.innerWidth);"


def new_key_name_box(session, x):
    """At the window's default size and at the smallest it allows, "+ New key"'s name box is wider than the type
    select, and a real click on it and typing put the name there, the type unchanged."""
    for size in ("default", "smallest"):
        if size == "smallest":
            # Asked for less than the window allows: the window stops at its minimum size.
            session.call("POST", "/window/rect", {"width": 200, "height": 200})
            until("the window at its smallest", lambda: session.run(PAGE_WIDTH) < 900)
        click(session, "css selector", ".kv-new-key")
        session.run(APPEARS, ".kv-new-name")
        name, kind, page = session.run(NEW_KEY_WIDTHS)
        print(f"at the {size} size ({page:.0f} px): name box {name:.0f} px, type select {kind:.0f} px", flush=True)
        check(name > kind, f"at the {size} size ({page} px) the name box is {name} px, the type select {kind} px")
        session.run("document.querySelector('.kv-new-name').blur(); arguments[arguments.length - 1]();")
        x.click(*x.screen_point(session, ".kv-new-name"))
        x.type_text(f"typed_{size}")
        until("the typed name", lambda: session.run(VALUE, ".kv-new-name") == f"typed_{size}")
        check(session.run(VALUE, ".kv-new-type") == "string", "the type unchanged by the typing")
        click(session, "xpath", "//section[contains(@class, 'kv-new')]//button[normalize-space() = 'Cancel']")
        shows(session, ".kv-new", count=0)
    # The rest of the test at the default size again.
    session.call("POST", "/window/rect", {"width": 900, "height": 600})
    until("the window at its default size again", lambda: session.run(PAGE_WIDTH) == 900)


class Redis:
    """Database 11 of the Redis test server, emptied first; redis-cli checks what the page wrote."""
    tile = "Redis"
    namespace = "11"
    BULK = 250
    # A megabyte of short lines, each drawn as one row.
    NOVEL = "\n".join(f"{i:08} {'lorem ipsum ' * 2}" for i in range(1, 31001))

    def redis(self, *args, data=None):
        """`data`: the command's last argument, read from standard input (a megabyte is too long for argv); bytes
        in, bytes out."""
        done = subprocess.run(["redis-cli", "-h", need("QX_REDIS_HOST"), "-p", need("QX_REDIS_PORT"), "-n",
                               self.namespace, *(["-x"] if data is not None else []), *args], input=data,
                              capture_output=True, text=not isinstance(data, bytes), check=True)
        return done.stdout.strip()

    def raw(self, key):
        """The bytes of a string value, as stored."""
        done = subprocess.run(["redis-cli", "-h", need("QX_REDIS_HOST"), "-p", need("QX_REDIS_PORT"), "-n",
                               self.namespace, "--raw", "GET", key], capture_output=True, check=True)
        return done.stdout[:-1]

    def __enter__(self):
        r = self.redis
        r("FLUSHDB")
        r("SET", "greeting", "hello")
        r("RPUSH", "queue", "a", "b", "c")
        r("HSET", "person", "name", "Ada", "born", "1815")
        r("ZADD", "board", "1", "ann", "2", "bob")
        r("SADD", "tags", "x", "y")
        r("XADD", "events", "*", "kind", "start")
        for i in range(self.BULK):
            r("SET", f"bulk:{i:03}", str(i))
        r("EVAL", "for i = 1, 100000 do redis.call('HSET', KEYS[1], 'field:' .. i, 'value ' .. i) end", "1", "wide")
        r("SET", "novel", data=self.NOVEL)
        return self

    def __exit__(self, *exc):
        self.redis("FLUSHDB")

    def form(self):
        return {"#f-host": need("QX_REDIS_HOST"), "#f-port": need("QX_REDIS_PORT")}

    def exercise(self, session, x):
        r = self.redis
        count = session.run(LIST_ALL)
        check(count == str(self.BULK + 8), f"every key listed once: {count}")

        # A hash of 100,000 fields opens with its first fields, and more come on demand.
        search(session, "wide")
        session.run(PICK, "wide")
        session.run(APPEARS, "input[aria-label='Value 199']")
        more = session.run(APPEARS, ".kv-more")
        check(more == "Show 200 more of 100,000", f"the rest on demand: {more}")
        click(session, "css selector", ".kv-more")
        session.run(APPEARS, "input[aria-label='Value 399']")

        # A string: new text and a time to live.
        search(session, "greet")
        shows(session, ".kv-key", "greeting", True, 1)
        session.run(PICK, "greeting")
        replace_value(session, "hello", "hello world")
        fill(session, ".kv-ttl", "600")
        click(session, "css selector", ".kv-save")
        session.run(APPEARS, ".kv-saved")
        check(r("GET", "greeting") == "hello world", "the string written")
        check(0 < int(r("TTL", "greeting")) <= 600, f"its time to live: {r('TTL', 'greeting')}")

        # A line deep in a megabyte of text edited: after Save the value read back shows the same place.
        search(session, "novel")
        shows(session, ".kv-key", "novel", True, 1)
        session.run(PICK, "novel")
        # A second line: the one-line string before it shows a first row too, until the novel replaces it.
        session.run(APPEARS, ".kv-text-row[data-row='1']")
        top = session.run(EDIT_LINE, 8457)
        session.run(APPEARS, ".kv-text-editor")
        session.run("document.querySelector('.kv-text-editor').select(); arguments[arguments.length - 1](true);")
        type_into(session, ".kv-text-editor", "edited line 8457")
        click(session, "css selector", ".kv-save")
        after, rows = session.run(READ_BACK)
        lines = r("GET", "novel").split("\n")
        check(lines[8456] == "edited line 8457" and len(lines) == 31000, "the line written in place")
        check(top > 150000 and after == top, f"the place kept after Save: scrollTop {top} before, {after} after")
        check("8457 edited line 8457" in rows, f"the edited line in view: {rows[:3]}")

        # A hash field changed.
        search(session, "person")
        session.run(PICK, "person")
        session.run(APPEARS, "input[aria-label='Value 1']")
        fill(session, "input[aria-label='Value 1']", "1816")
        click(session, "css selector", ".kv-save")
        session.run(APPEARS, ".kv-saved")
        check(r("HGET", "person", "born") == "1816" and r("HGET", "person", "name") == "Ada", "the hash")
        check(r("TTL", "person") == "-1", "no time to live given, none set")

        # A list another client pushed to after the page opened it: Save is refused and the push stands; after
        # Reload the same edit is saved beside it.
        search(session, "queue")
        session.run(PICK, "queue")
        session.run(APPEARS, "input[aria-label='Item 2']")
        r("RPUSH", "queue", "d")
        fill(session, "input[aria-label='Item 2']", "cX")
        click(session, "css selector", ".kv-save")
        shown = session.run(APPEARS, ".kv-error, .kv-saved")
        stored = r("LRANGE", "queue", "0", "-1").split("\n")
        check(stored == ["a", "b", "c", "d"], f"the other client's push kept: {stored}; the page shows {shown!r}")
        check("changed by another client" in shown and "Reload the key" in shown, f"a refusal that offers a reload: {shown!r}")
        click(session, "xpath", "//div[@class='toolbar']/button[text()='Reload']")
        session.run(APPEARS, "input[aria-label='Item 3']")
        fill(session, "input[aria-label='Item 2']", "cX")
        click(session, "css selector", ".kv-save")
        session.run(APPEARS, ".kv-saved")
        check(r("LRANGE", "queue", "0", "-1").split("\n") == ["a", "b", "cX", "d"], "saved after Reload")

        # A list deleted once the question is answered.
        delete_shown(session, "queue")
        check(r("EXISTS", "queue") == "0", "the list deleted")

        new_key_name_box(session, x)

        # "+ New key" with the name of a key whose bytes are not text asks before replacing it, as for any key.
        binary = b"A\x00B\xff\xfeC\x80end"
        r("SET", "bin:nul", data=binary)
        click(session, "css selector", ".kv-new-key")
        fill(session, ".kv-new-name", "bin:nul")
        click(session, "css selector", ".kv-create")
        question = session.run(ASKED)
        check(question is not None and "bin:nul" in question,
              f"asked before replacing bin:nul: {question!r}; its value now {self.raw('bin:nul')!r}")
        # Return (a real key) gives the safe answer, Cancel, which has the focus.
        x.chord("Return")
        shows(session, ".message-box[role='alertdialog']", count=0)
        check(self.raw("bin:nul") == binary, f"the bytes kept after Return: {self.raw('bin:nul')!r}")
        click(session, "css selector", ".kv-create")
        answer(session, "Replace…")
        until("the key replaced", lambda: self.raw("bin:nul") == b"")

        # The console runs in the database on show; SELECT is refused.
        console(session, "INCR counter")
        shows(session, ".kv-console-result pre", "1", True)
        console(session, "SELECT 0")
        shows(session, ".kv-console-error", "The 'SELECT' command has been disabled")
        check(r("GET", "counter") == "1", "the console's command ran in database 11")

        # A reply of 2,000 items and its raw reply draw only the rows in view: a page that drew every row would
        # show these within seconds still, and fail here rather than time out on the long reply below.
        fill_list = ("for i = 1, tonumber(ARGV[1]), 1000 do local items = {} for j = i, i + 999 do "
                     "items[#items + 1] = 'item ' .. j end redis.call('RPUSH', KEYS[1], unpack(items)) end")
        r("EVAL", fill_list, "1", "some", "2000")
        console(session, "LRANGE some 0 -1")
        until("the reply", lambda: patiently(session, REPLY_ITEMS, "LRANGE some 0 -1"))
        session.run(SHOW_RAW, "LRANGE some 0 -1")
        for box in (".kv-console-rows", ".kv-debug"):
            drawn, in_view = session.run(ROWS_DRAWN, "LRANGE some 0 -1", box)
            check(drawn <= 3 * in_view, f"{drawn} rows of {box} drawn for {in_view} in view")

        # A reply of 100,000 items shows with only the rows in view drawn, and the command line takes real
        # typing after it and while its raw reply is shown (the times are printed, not bounded: the drawn rows
        # are what keeps them short).
        r("EVAL", fill_list, "1", "big", "100000")
        fill(session, ".kv-console-input", "LRANGE big 0 -1")
        x.click(*x.screen_point(session, ".kv-console-input"))
        x.key("end", True)
        x.key("end", False)
        start = time.monotonic()
        x.chord("enter")
        first = until("the reply", lambda: patiently(session, REPLY_ITEMS, "LRANGE big 0 -1"), 300)
        shown = time.monotonic() - start
        x.type_text("ping")
        until("the typing in the command line", lambda: patiently(session, VALUE, ".kv-console-input") == "ping", 300)
        typed = time.monotonic() - start
        print(f"LRANGE of 100,000 items: shown after {shown:.2f} s, typing taken after {typed:.2f} s", flush=True)
        check(first == ["1item 1", "2item 2"], f"the reply's first rows: {first}")
        drawn, in_view = session.run(ROWS_DRAWN, "LRANGE big 0 -1", ".kv-console-rows")
        check(drawn <= 3 * in_view, f"{drawn} rows of the reply drawn for {in_view} in view")
        start = time.monotonic()
        session.run(SHOW_RAW, "LRANGE big 0 -1")
        drawn, in_view = session.run(ROWS_DRAWN, "LRANGE big 0 -1", ".kv-debug")
        raw = time.monotonic() - start
        check(drawn <= 3 * in_view, f"{drawn} rows of the raw reply drawn for {in_view} in view")
        x.click(*x.screen_point(session, ".kv-console-input"))
        x.key("end", True)
        x.key("end", False)
        start = time.monotonic()
        x.type_text("s")
        until("typing beside the raw reply", lambda: patiently(session, VALUE, ".kv-console-input") == "pings", 300)
        print(f"the raw reply of 100,000 items shown after {raw:.2f} s, typing beside it taken after "
              f"{time.monotonic() - start:.2f} s", flush=True)
        # Enter runs the line, and the input has the focus again once the command ended (one that waits a second
        # for a list that never fills): typing goes on there.
        x.chord("ctrl", "a")
        x.type_text("BLPOP qx-none 1")
        x.chord("enter")
        until("BLPOP's reply", lambda: patiently(session, REPLY_OF, "BLPOP qx-none 1"), 300)
        focus = session.run("arguments[0](document.activeElement.outerHTML.slice(0, 80));")
        check("kv-console-input" in focus, f"the focus after the command: {focus}")
        x.type_text("ECHO")
        until("typing after the command ended", lambda: patiently(session, VALUE, ".kv-console-input") == "ECHO", 300)

        # The raw reply of a million items (its text 44 MB) draws only the rows in view, and scrolled to its end
        # shows the last item. Its time is printed beside redis-cli writing the same reply to a file, timed here.
        r("EVAL", "for i = 1, tonumber(ARGV[1]), 1000 do local t = {} for j = i, i + 999 do "
          "t[#t + 1] = string.format('%015d', j) end redis.call('RPUSH', KEYS[1], unpack(t)) end",
          "1", "million", "1000000")
        console(session, "LRANGE million 0 -1")
        until("the reply of a million items", lambda: patiently(session, REPLY_ITEMS, "LRANGE million 0 -1"), 300)
        start = time.monotonic()
        session.run(SHOW_RAW, "LRANGE million 0 -1")
        raw = time.monotonic() - start
        drawn, in_view = session.run(ROWS_DRAWN, "LRANGE million 0 -1", ".kv-debug")
        check(drawn <= 3 * in_view, f"{drawn} rows of the raw reply drawn for {in_view} in view")
        last = f'    /*[999999]*/ String("{1000000:015d}"),'
        rows = until("the raw reply's end", lambda: (lambda rows: rows if rows and last in rows else None)(
            patiently(session, RAW_END, "LRANGE million 0 -1")), 300)
        check(rows[-1] == "])" and len(rows) <= 3 * in_view, f"{len(rows)} rows drawn at the end: {rows[-3:]}")
        start = time.monotonic()
        with tempfile.TemporaryFile() as out:
            subprocess.run(["redis-cli", "-h", need("QX_REDIS_HOST"), "-p", need("QX_REDIS_PORT"), "-n",
                            self.namespace, "LRANGE", "million", "0", "-1"], stdout=out, check=True)
        reference = time.monotonic() - start
        print(f"the raw reply of 1,000,000 items shown after {raw:.2f} s; redis-cli wrote the reply to a file in "
              f"{reference:.2f} s ({raw / reference:.1f} x)", flush=True)
        r("DEL", "million")


class S3:
    """The S3-compatible test server of testing/s3rver with one bucket, started on a free port."""
    tile = "S3"
    namespace = "photos"
    DIR = os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing", "s3rver")
    # A 1×1 PNG.
    PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360f8"
                        "cfc0f01f0005000201f5a3d6a40000000049454e44ae426082")

    def __init__(self, work):
        self.work = work

    def __enter__(self):
        subprocess.run(["sh", "-c", "flock node_modules.lock sh -c '[ -d node_modules/s3rver ] || "
                        "npm ci --no-audit --no-fund --loglevel=error' >&2"], cwd=self.DIR, check=True)
        data = os.path.join(self.work, "s3")
        os.mkdir(data)
        self.server = subprocess.Popen(["node", os.path.join(self.DIR, "start.mjs"), data, self.namespace],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.server.stdout.readline()
        check(line.startswith("port "), f"s3rver did not start: {line!r}")
        self.endpoint = f"http://127.0.0.1:{int(line[5:])}"
        return self

    def __exit__(self, *exc):
        self.server.stdin.close()
        try:
            self.server.wait(5)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()

    def form(self):
        return {"#f-access_key": "S3RVER", "#f-secret_key": "S3RVER", "#f-endpoint": self.endpoint,
                "#f-default_bucket": self.namespace}

    def exercise(self, session, x):
        # Objects written from the console: a text, and a file uploaded with its media type.
        picture = os.path.join(self.work, "dot.png")
        with open(picture, "wb") as f:
            f.write(self.PNG)
        console(session, "set notes/readme.txt 'hello s3'")
        console(session, f"set pics/dot.png from {picture}")
        shows(session, ".kv-console-result", "OK", True, 2)
        click(session, "css selector", ".kv-refresh")
        shows(session, ".kv-key", "pics/dot.png", True, 2)

        # Object information and a preview: text as text, a picture as a picture.
        search(session, "notes/")
        shows(session, ".kv-key", "notes/readme.txt", True, 1)
        session.run(PICK, "notes/readme.txt")
        shows(session, ".kv-preview", "hello s3", True)
        info = shows(session, ".kv-object-info td", "text/plain", True)
        check("8" in info, f"the object's information: {info}")
        search(session, "pics/")
        # The listing for "pics/" in place of "notes/" first, as for the text above: a pick before it lands on a
        # list about to be replaced.
        shows(session, ".kv-key", "pics/dot.png", True, 1)
        session.run(PICK, "pics/dot.png")
        size = session.run("""
const done = arguments[arguments.length - 1];
const look = () => { const i = document.querySelector('img.kv-preview'); i && i.complete && i.naturalWidth
  ? done([i.naturalWidth, i.naturalHeight]) : requestAnimationFrame(look); };
look();""")
        check(size == [1, 1], f"the picture shown: {size}")
        # The same bytes come back into a file (the page's Download asks for the path in a native dialog).
        back = os.path.join(self.work, "back.png")
        call(session, "kv_download_content", {"namespace": self.namespace, "key": {"type": "string", "value": "pics/dot.png"},
                                              "path": back})
        with open(back, "rb") as f:
            check(f.read() == self.PNG, "downloaded byte for byte")

        search(session, "notes/")
        session.run(PICK, "notes/readme.txt")
        delete_shown(session, "notes/readme.txt")
        console(session, "search notes/")
        shows(session, ".kv-console-list li", "No keys", True)


class WorkersKv:
    """A Workers KV API of our own (workers_kv_fake.py) reached through QX_CLOUDFLARE_API_ORIGIN."""
    tile = "Cloudflare Workers KV"
    namespace = "ns-main"
    ITEMS = 150

    def __enter__(self):
        main = {f"item:{i:03}": {"value": str(i), "expiration": None, "metadata": None} for i in range(self.ITEMS)}
        main["config"] = {"value": "v1", "expiration": None, "metadata": {"owner": "bob"}}
        self.fake = workers_kv_fake.WorkersKv("acc-1", "token-1", {"ns-logs": ("archive", {}), "ns-main": ("main", main)})
        os.environ["QX_CLOUDFLARE_API_ORIGIN"] = self.fake.origin
        return self

    def __exit__(self, *exc):
        self.fake.close()

    def form(self):
        return {"#f-account_id": "acc-1", "#f-api_token": "token-1", "#f-default_namespace": "main"}

    def exercise(self, session, x):
        keys = self.fake.namespaces[self.namespace][1]
        first = session.run("arguments[arguments.length - 1](document.querySelector('.kv-namespace option').value);")
        check(first == self.namespace, f"the default namespace listed first: {first}")
        count = session.run(LIST_ALL)
        check(count == str(self.ITEMS + 1), f"every key listed, page by page: {count}")

        search(session, "conf")
        session.run(PICK, "config")
        session.run(APPEARS, ".kv-metadata")
        replace_value(session, "v1", "v2")
        fill(session, ".kv-expiration", "4102444800")
        fill(session, ".kv-metadata", '{"owner": "ada"}')
        click(session, "css selector", ".kv-save")
        session.run(APPEARS, ".kv-saved")
        check(keys["config"] == {"value": "v2", "expiration": 4102444800, "metadata": {"owner": "ada"}},
              f"written: {keys['config']}")

        search(session, "item:007")
        session.run(PICK, "item:007")
        delete_shown(session, "item:007")
        check("item:007" not in keys, "deleted")

        # "+ New key" asks the key's metadata whether the name is taken: a new name is written at once, a taken
        # one asks before replacing it.
        click(session, "css selector", ".kv-new-key")
        fill(session, ".kv-new-name", "fresh")
        fill(session, ".kv-new .kv-text", "made here")
        click(session, "css selector", ".kv-create")
        shown = session.run(CREATED)
        check(shown == "created" and keys.get("fresh") == {"value": "made here", "expiration": None, "metadata": None},
              f"the new key written without a question: {shown!r}, stored {keys.get('fresh')}")
        click(session, "css selector", ".kv-new-key")
        fill(session, ".kv-new-name", "config")
        click(session, "css selector", ".kv-create")
        question = session.run(ASKED)
        check(question is not None and "config" in question, f"asked before replacing config: {question!r}")
        answer(session, "Cancel")
        check(keys["config"]["value"] == "v2", f"config kept: {keys['config']}")
        console(session, "get config")
        shows(session, ".kv-console-result", '"v2"')


def run(exe, env, store):
    wm = WindowManager(env)
    driver = Driver(env)
    x = XInput(env)
    session = driver.session(exe, ["--automation"])
    try:
        connect(session, store)
        session.run(APPEARS, f".kv-namespace option[value='{store.namespace}']")
        click(session, "css selector", f".kv-namespace option[value='{store.namespace}']")
        store.exercise(session, x)
    finally:
        session.end()
        driver.close()
        x.close()
        wm.close()


STORES = {"redis": lambda work: Redis(), "s3": S3, "cloudflare": lambda work: WorkersKv()}


def main():
    kind = sys.argv[2] if len(sys.argv) > 2 else "redis"

    def body(exe, env, work, data_home):
        with STORES[kind](work) as store:
            run(exe, dict(env, **{k: v for k, v in os.environ.items() if k.startswith("QX_CLOUDFLARE")}), store)

    return run_case(f"the key-value page end to end on {kind}", f"qx-kv-{kind}-e2e-", body)


if __name__ == "__main__":
    sys.exit(main())
