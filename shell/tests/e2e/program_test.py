"""End to end on the real program: the real pages, the command router and the local store.

    testing/with-xvfb.sh dbus-run-session -- python3 program_test.py <path of quarnetix> [screenshot folder]

With a screenshot folder, the connections and settings pages are also saved there in light and dark.
"""
import base64
import json
import os
import sqlite3
import sys
import time
import traceback

from webdriver import Driver, WebDriverError, scratch_folder

# Raw bridge calls from page script, so the test does not depend on the pages' own client.
INVOKE = """
const done = arguments[arguments.length - 1];
fetch('quarnetix://app/__invoke/' + encodeURIComponent(arguments[0]),
      {method: 'POST', body: JSON.stringify(arguments[1])})
  .then(async r => done({status: r.status, body: Array.from(new Uint8Array(await r.arrayBuffer()))}),
        e => done({status: 0, body: Array.from(new TextEncoder().encode(String(e)))}));
"""
RENDERED = """
const done = arguments[arguments.length - 1];
const look = () => document.querySelector(arguments[0]) && document.querySelector(arguments[0]).children.length
    ? done(document.body.innerText) : requestAnimationFrame(look);
look();
"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def call(session, command, args=None):
    """The reply bytes; raises with the display text on an error reply."""

    reply = session.run(INVOKE, command, args or {})
    body = bytes(reply["body"])
    if reply["status"] != 200:
        raise AssertionError(f"{command}: {reply['status']} {body.decode(errors='replace')}")
    return body


def call_json(session, command, args=None):

    return json.loads(call(session, command, args))


def until(what, probe, timeout=30):
    """Waits for a window change the program makes on its own (no event reaches the test for it)."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        check(time.monotonic() < deadline, f"timed out waiting for {what}")
        time.sleep(0.1)


def window_showing(session, page):
    for handle in session.handles():
        session.switch(handle)
        if session.url() == f"quarnetix://app/{page}":
            return handle
    return None


def click(session, using, value):
    # A page that re-renders between finding and clicking leaves a stale element: find it again.
    for attempt in range(20):
        try:
            session.call("POST", f"/element/{session.element(using, value)}/click", {})
            return
        except WebDriverError as e:
            if "stale element reference" not in str(e) or attempt == 19:
                raise
            time.sleep(0.1)


def type_into(session, css, text):
    session.call("POST", f"/element/{session.element('css selector', css)}/value", {"text": text})


# Resolves with the element's text once an element matching the selector exists.
APPEARS = """
const done = arguments[arguments.length - 1];
const look = () => { const e = document.querySelector(arguments[0]); e ? done(e.textContent) : requestAnimationFrame(look); };
look();
"""


def screenshot(session, path):
    with open(path, "wb") as f:
        f.write(base64.b64decode(session.call("GET", "/screenshot")))


def run(exe, env, work, shots):
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        check(session.url() == "quarnetix://app/connections.html", f"first page: {session.url()}")
        text = session.run(RENDERED, "#root")
        check(text.strip() != "", "the connections page renders")
        connections = session.handles()[0]

        if shots:
            for theme in ("light", "dark"):
                call(session, "set_theme", {"theme": theme})
                session.run(RENDERED, "#root")
                screenshot(session, os.path.join(shots, f"connections-{theme}.png"))
            call(session, "set_theme", {"theme": "auto"})
            call(session, "show_settings_window", {})
            settings = until("the settings window", lambda: window_showing(session, "settings.html"))
            session.run(RENDERED, "#root")
            for theme in ("light", "dark"):
                call(session, "set_theme", {"theme": theme})
                session.run(RENDERED, "#root")
                screenshot(session, os.path.join(shots, f"settings-general-{theme}.png"))
            call(session, "set_theme", {"theme": "auto"})
            session.call("DELETE", "/window")
            session.switch(connections)

        # A SQLite connection made through the page's form: pick the kind, fill in the file, test, connect.
        path = os.path.join(work, "shop.sqlite")
        with sqlite3.connect(path) as db:
            db.execute("CREATE TABLE fruit (id INTEGER, name TEXT)")
            db.executemany("INSERT INTO fruit VALUES (?, ?)", [(1, "quince"), (2, "medlar")])
        click(session, "xpath", "//button[contains(@class, 'kind-tile')][span = 'SQLite']")
        type_into(session, "input.name-input", "shop")
        type_into(session, "#f-path", path)
        click(session, "xpath", "//div[@class = 'editor-foot']/button[not(contains(@class, 'primary'))][1]")
        tested = session.run(APPEARS, ".test-result .ok-text, .test-result .error-text")
        check(tested.startswith("\u2713"), f"the form's test succeeds: {tested}")
        click(session, "css selector", ".editor-foot .btn.primary")
        until("the connections window to close", lambda: connections not in session.handles())
        database = until("the database window", lambda: window_showing(session, "database.html"))
        session.switch(database)
        listed = call_json(session, "connection_list")
        check([(c["name"], c["config"]["type"], c["config"]["options"]["path"]) for c in listed] ==
              [("shop", "SQLite", path)], f"saved by the form: {listed}")
        item = json.loads(session.run("arguments[arguments.length - 1](window.__CONNECTION);"))
        check(item["cid"] == listed[0]["cid"], f"the window's connection: {item}")
        check(session.run(INVOKE, "test", {"config": item["config"]})["status"] == 200, "test from the page")
        bad = session.run(INVOKE, "test", {"config": {"type": "SQLite", "options": {
            "path": os.path.join(work, "missing", "x.db"), "readonly": True}}})
        check(bad["status"] == 400 and bytes(bad["body"]), f"a failing test is an error reply: {bad}")
        check(os.path.exists(os.path.join(env["XDG_DATA_HOME"], "app.quarnetix.desktop", "data.db")),
              "the store lives in the data folder")

        session.switch(database)
        call(session, "connect", {"config": item["config"]})
        result = call(session, "sql_query", {"sql": "SELECT name FROM fruit ORDER BY id"})
        check(b"quince" in result and b"medlar" in result, f"query result bytes: {result[:200]!r}")
        failed = session.run(INVOKE, "sql_query", {"sql": "SELECT * FROM no_such_table"})
        check(failed["status"] == 400 and b"no_such_table" in bytes(failed["body"]),
              f"a failing query is its error text: {bytes(failed['body'])!r}")
        unknown = session.run(INVOKE, "no_such_command", {})
        check(unknown["status"] == 400 and b"no_such_command" in bytes(unknown["body"]), "unknown command")
    finally:
        session.end()
        driver.close()


def run_case(title, prefix, body):
    """Runs body(exe, env, work, data_home) against a fresh data folder; prints the runner's closing line."""
    exe = os.path.realpath(sys.argv[1])
    with scratch_folder(prefix) as work:
        data_home = os.path.join(work, "data")
        os.mkdir(data_home)
        env = dict(os.environ, XDG_DATA_HOME=data_home, GDK_BACKEND="x11")
        try:
            body(exe, env, work, data_home)
            print(f"ok: {title}")
            print("1 passed, 0 failed")
            return 0
        except Exception:
            traceback.print_exc()
            print("0 passed, 1 failed")
            return 1


def main():
    shots = os.path.realpath(sys.argv[2]) if len(sys.argv) > 2 else None
    return run_case("the program end to end", "qx-program-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work, shots))


if __name__ == "__main__":
    sys.exit(main())
