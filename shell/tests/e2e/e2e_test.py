"""End-to-end tests of the quarnetix executable, driven through WebKit's WebDriver.

Run inside a display and a D-Bus session of its own:
    testing/with-xvfb.sh dbus-run-session -- python3 e2e_test.py <path of quarnetix>
"""
import json
import os
import select
import signal
import struct
import subprocess
import sys
import traceback

from program_test import check, window_showing
from webdriver import Driver, find_app, scratch_folder, stop_app

READY = """
const done = arguments[arguments.length - 1];
const ready = (window.qx ? Promise.resolve() :
               new Promise(r => addEventListener('load', () => r(), {once: true})));
"""
INVOKE = READY + """
ready.then(() => qx.invoke(arguments[0], arguments[1]))
     .then(value => done({value}), error => done({error: String(error.message)}));
"""
# Resolves once the page has received the named event (now or later), with its payload.
EVENT = READY + """
const name = arguments[0];
ready.then(() => {
  const seen = qx.events.find(([n]) => n === name);
  if (seen) return done(seen[1] ?? null);
  const previous = window.__QX_EVENT__;
  window.__QX_EVENT__ = (n, p) => { previous(n, p); if (n === name) done(p ?? null); };
});
"""
EMIT = READY + "ready.then(() => qx.emit(arguments[0], arguments[1])).then(() => done(true));"


def invoke(session, command, args=None):
    return session.run(INVOKE, command, args or {})


def read_window_state(path):
    data = open(path, "rb").read()
    records, at = {}, 0
    while len(data) - at >= 2:
        (size,) = struct.unpack_from("<H", data, at)
        label = data[at + 2:at + 2 + size].decode()
        records[label] = struct.unpack_from("<IIii", data, at + 2 + size)
        at += 18 + size
    return records


def handle_of(session, page):
    """The window whose page is `page`, switched to."""
    handle = window_showing(session, page)
    check(handle is not None, f"no window shows {page}")
    return handle


def first_run(exe, env, data_home, work):
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        # The connections window appears with its page.
        check(session.url() == "quarnetix://app/connections.html", f"first page: {session.url()}")
        check(invoke(session, "ping") is not None, "page ready")
        check(session.text("#page") == "connections", "connections page shown")
        check(session.text("#label") == "connections", "label injected")

        # Commands round-trip with the calling window's label; errors and bytes come back as such.
        check(invoke(session, "ping", {"a": 1}) == {"value": {"pong": True, "label": "connections", "args": {"a": 1}}},
              "ping round trip")
        check(invoke(session, "fail") == {"error": "failed as asked"}, "error reply")
        size = session.run(READY + """ready.then(() => fetch('/__invoke/echo_bytes', {method: 'POST', body: '{"a":1}'}))
            .then(r => r.arrayBuffer()).then(b => done(b.byteLength));""")
        check(size == 7, f"bytes reply: {size}")
        check(invoke(session, "shell:app_version") == {"value": "3.0.2"}, "version")
        check(invoke(session, "shell:nope")["error"] == "unknown shell call: nope", "unknown shell call")
        status = session.run(READY + "ready.then(() => fetch('/__invoke/ping')).then(r => done(r.status));")
        check(status == 403, f"GET refused: {status}")
        inline = session.run(READY + """ready.then(() => {
            const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';
            document.body.append(s); done(window.__inline === undefined); });""")
        check(inline, "inline scripts are blocked by the content-security policy")
        opened = invoke(session, "shell:open_url", {"url": "file:///etc/passwd"})
        check(opened == {"error": "Not allowed to open url file:///etc/passwd"}, f"opener refuses file URLs: {opened}")
        picked = invoke(session, "shell:file_read_text", {"path": "/etc/hostname"})
        check(picked["error"].startswith("forbidden path: /etc/hostname"), "files need a dialog pick")
        # Values nested 50,000 deep are refused with a reason, and the process lives on.
        deep = session.run(READY + """const deep = '['.repeat(50000) + ']'.repeat(50000);
            const post = (path, body) => fetch(path, {method: 'POST', body}).then(r => r.text());
            ready.then(() => Promise.all([post('/__emit/deep', deep),
                                          post('/__invoke/shell:menu_popup', '{"items":' + deep + '}')]))
                 .then(done);""")
        check(all("nested more than 1000 levels deep" in text for text in deep), f"deep values: {deep}")
        check(invoke(session, "ping")["value"]["label"] == "connections", "alive after deep values")
        # Navigation off the scheme is refused: the page stays where it is.
        session.run(READY + "ready.then(() => { location.href = 'http://127.0.0.1:9/'; done(true); });")
        check(invoke(session, "ping")["value"]["label"] == "connections", "page still answers")
        check(session.url() == "quarnetix://app/connections.html", f"navigated away: {session.url()}")
        session.run(READY + "ready.then(() => { localStorage.setItem('kept', 'yes'); done(true); });")

        # The settings window: its own label; an event from one page reaches every window.
        connections = session.handles()[0]
        check(invoke(session, "show_settings_window") == {"value": None}, "settings opens")
        settings = handle_of(session, "settings.html")
        check(invoke(session, "ping")["value"]["label"] == "settings", "settings label")
        session.switch(connections)
        session.run(EMIT, "hello", {"x": 1})
        check(session.run(EVENT, "hello") == {"x": 1}, "the sender gets its own event")
        session.switch(settings)
        check(session.run(EVENT, "hello") == {"x": 1}, "the settings page gets the event")

        session.switch(connections)
        check(invoke(session, "show_settings_window", {"tab": "editor"}) == {"value": None}, "tab switch")
        check(invoke(session, "show_settings_window", {"tab": "x'); alert(1); //"})["error"].startswith(
            "unknown settings tab"), "only known tabs are injected")
        session.switch(settings)
        check(session.run(EVENT, "switch-settings-tab") == "editor", "switch-settings-tab reaches the page")

        # A database window gets its connection exactly, whatever its name holds, and can reopen in place.
        session.switch(connections)
        item = {"cid": "0b0c6a40-8d0a-4f5e-9a5c-1f1e1d1c1b1a", "name": "it's a \\ test\nline",
                "config": {"type": "SQLite", "options": {"path": "/tmp/x.db", "readonly": False}}}
        args = {"connection": item, "closeConnectionsWindow": False, "reopenIfExists": False}
        check(invoke(session, "new_database_window", args) == {"value": None}, "database window opens")
        database = handle_of(session, "database.html")
        check(json.loads(session.run(READY + "ready.then(() => done(window.__CONNECTION));")) == item,
              "window.__CONNECTION is the record's JSON")
        check(invoke(session, "ping")["value"]["label"] == item["cid"], "database label is the cid")
        session.switch(connections)
        check(invoke(session, "new_database_window", dict(args, reopenIfExists=True)) == {"value": None}, "reopen")
        check(database not in session.handles(), "the old database window went away")
        check(len(session.handles()) == 3, f"windows after reopen: {len(session.handles())}")

        # A later start with a file hands it to this instance.
        session.switch(connections)
        path = os.path.join(work, "shop.sqlite")
        later = subprocess.run([exe, path], env=env, timeout=60, capture_output=True)
        check(later.returncode == 0, f"second start: {later.returncode} {later.stderr[-500:]!r}")
        check(session.run(EVENT, "refresh-connections") is None, "refresh-connections after a new file")
        names = []
        for handle in session.handles():
            session.switch(handle)
            if session.url().endswith("/database.html"):
                names.append(json.loads(session.run(READY + "ready.then(() => done(window.__CONNECTION));"))["name"])
        check(sorted(names) == sorted([item["name"], "shop.sqlite"]), f"database windows: {names}")

        # Quitting (the session ending the process) writes every window's geometry.
        stop_app(exe, data_home)
        state = read_window_state(os.path.join(data_home, "app.quarnetix.desktop", ".window-state"))
        check({"connections", "settings", item["cid"]} <= set(state), f"saved labels: {sorted(state)}")
        check(len(state) == 4, f"saved windows: {sorted(state)}")
        check(state["connections"][:2] == (660, 440), f"connections size: {state['connections']}")
        check(state["settings"][:2] == (880, 620), f"settings size: {state['settings']}")
    finally:
        session.end()
        driver.close()


def second_run(exe, env, data_home):
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        kept = session.run(READY + "ready.then(() => done(localStorage.getItem('kept')));")
        check(kept == "yes", f"local storage kept across runs: {kept!r}")
        folder = os.path.join(data_home, "app.quarnetix.desktop")
        mode = os.stat(folder).st_mode & 0o777
        check(mode == 0o700, f"data folder mode {mode:o}")

        # The theme: applied, kept in `.theme` as the bare name, refused unless exact.
        check(invoke(session, "get_theme") == {"value": "auto"}, "no theme file means auto")
        check(invoke(session, "set_theme", {"theme": "dark"}) == {"value": None}, "set dark")
        check(open(os.path.join(folder, ".theme"), "rb").read() == b"dark", "theme file")
        check(invoke(session, "get_theme") == {"value": "dark"}, "get dark")
        check("error" in invoke(session, "set_theme", {"theme": "Dark"}), "theme names are exact")
        dark = session.run(READY + "ready.then(() => done(matchMedia('(prefers-color-scheme: dark)').matches));")
        check(dark is True, "pages follow the dark theme")

        # Closing the last window but the connections window brings the connections window back, and a
        # closed window's geometry is saved at once.
        item = {"cid": "5d1f0e2a-3b4c-4d5e-8f60-718293a4b5c6", "name": "solo",
                "config": {"type": "DuckDB", "options": {"path": "/tmp/solo.duckdb", "readonly": False}}}
        check(invoke(session, "new_database_window", {"connection": item, "closeConnectionsWindow": False,
                                                      "reopenIfExists": False}) == {"value": None}, "open solo")
        database = handle_of(session, "database.html")
        handle_of(session, "connections.html")
        check(session.call("DELETE", "/window") == [database], "connections window closed")
        session.switch(database)
        remaining = session.call("DELETE", "/window")
        check(database not in remaining and len(remaining) == 1, f"windows after closing: {remaining}")
        session.switch(remaining[0])
        check(session.url() == "quarnetix://app/connections.html", "connections window is back")
        state = read_window_state(os.path.join(folder, ".window-state"))
        check(state.get(item["cid"], (0, 0))[:2] == (900, 600), f"closed window saved: {state}")
        stop_app(exe, data_home)
    finally:
        session.end()
        driver.close()


def start_with_file(exe, env, work):
    """A first start with a file opens its database window and never the connections window."""
    data_home = os.path.join(work, "data-file-start")
    os.mkdir(data_home)
    env = dict(env, XDG_DATA_HOME=data_home, QX_REPORT_SHOWN="1")
    app = subprocess.Popen([exe, os.path.join(work, "events.duckdb")], env=env, stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([app.stdout], [], [], 60)
        check(ready, "a window was shown")
        shown = app.stdout.readline().split()
        check(len(shown) == 3 and shown[0] == "shown" and len(shown[1]) == 36, f"first window shown: {shown}")
        # A later start without files changes nothing visible in the running instance.
        check(subprocess.run([exe], env=env, timeout=60, stdout=subprocess.DEVNULL).returncode == 0, "later start")
    finally:
        app.send_signal(signal.SIGTERM)
        app.wait(timeout=60)
    # The exit saves every open window: the database window alone.
    state = read_window_state(os.path.join(data_home, "app.quarnetix.desktop", ".window-state"))
    check(list(state) == [shown[1]], f"windows open at exit: {sorted(state)}")


def start_without_data_folder(exe, env):
    """A start that cannot find its data folder ends at once with status 101 and a message."""
    bare = {k: v for k, v in env.items() if k not in ("HOME", "XDG_DATA_HOME")}
    result = subprocess.run([exe], env=bare, timeout=60, capture_output=True, text=True)
    check(result.returncode == 101, f"status {result.returncode}")
    check("Failed to start: the data folder cannot be determined" in result.stderr, result.stderr[-300:])


def restart(exe, env, work):
    """shell:restart starts the program anew in the same process, which shows its first window again."""
    data_home = os.path.join(work, "data-restart")
    os.mkdir(data_home)
    env = dict(env, XDG_DATA_HOME=data_home, QX_REPORT_SHOWN="1")
    driver = Driver(env, capture_output=True)
    session = driver.session(exe, ["--automation"])
    try:
        check(driver.next_line("shown connections"), "connections window shown")
        pid = find_app(exe, data_home)
        try:
            invoke(session, "shell:restart")
        except Exception:
            pass  # the reply may be lost with the old image
        check(driver.next_line("shown connections"), "connections window shown after the restart")
        check(find_app(exe, data_home) == pid, "the same process runs the new image")
        check(os.path.exists(os.path.join(data_home, "app.quarnetix.desktop", ".window-state")),
              "geometry saved before the restart")
        stop_app(exe, data_home)
    finally:
        session.end()
        driver.close()


def main():
    exe = os.path.realpath(sys.argv[1])
    with scratch_folder("qx-e2e-") as work:
        data_home = os.path.join(work, "data")
        os.mkdir(data_home)
        env = dict(os.environ, XDG_DATA_HOME=data_home, GDK_BACKEND="x11")
        failures = 0
        for name, run in [("first run", lambda: first_run(exe, env, data_home, work)),
                          ("second run", lambda: second_run(exe, env, data_home)),
                          ("start with a file", lambda: start_with_file(exe, env, work)),
                          ("start without a data folder", lambda: start_without_data_folder(exe, env)),
                          ("restart", lambda: restart(exe, env, work))]:
            try:
                run()
                print(f"ok: {name}")
            except Exception:
                failures += 1
                print(f"FAILED: {name}")
                traceback.print_exc()
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
