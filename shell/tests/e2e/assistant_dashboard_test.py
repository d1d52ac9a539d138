"""The assistant and the dashboard of the database window, on a SQLite file and a fake model provider.

    testing/with-xvfb.sh dbus-run-session -- python3 assistant_dashboard_test.py <path of quarnetix>

A provider is added in the settings window (its models loaded and tested there), the assistant is asked a
question whose answer needs a query: the query waits for approval, runs, and its result reaches the model.
A question is stopped (real X input) while the provider holds its reply, and another asked and answered; the
held reply, let go then, changes neither the window nor the saved chat. Again with the second question's reply
held too: the stopped one's, let go first, leaves the second question busy until its own answer comes.
A table widget and a bar chart are added to the dashboard, moved, resized and refreshed. French, chosen in the
settings window, reaches the database window at once: its tabs' titles, its title as the X server holds it, and
the widgets' texts while their tab is hidden (so no refresh of theirs can bring it). After a restart of the
program the chat and the widgets are still there, where they were left.
"""
import json
import os
import re
import sqlite3
import subprocess
import sys
import time

from database_window_test import APPEARS, connect, shows, visible
from program_test import call, call_json, check, click, run_case, type_into, until, window_showing
from webdriver import Driver, stop_app
from xinput import XInput

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
FAKE = os.path.join(ROOT, "ui", "tests", "provider", "fake-provider.mjs")
KEY = "sk-e2e-key"

# Pointer events as a person's drag makes them, on the n-th element matching the selector.
DRAG = """
const [css, index, dx, dy, done] = arguments;
const e = document.querySelectorAll(css)[index];
const r = e.getBoundingClientRect();
const x = r.left + 4, y = r.top + 4;
const ev = (type, cx, cy) => new PointerEvent(type, {bubbles: true, cancelable: true, button: 0, buttons: 1,
    pointerId: 1, isPrimary: true, pointerType: 'mouse', clientX: cx, clientY: cy});
e.dispatchEvent(ev('pointerdown', x, y));
e.dispatchEvent(ev('pointermove', x + dx / 2, y + dy / 2));
e.dispatchEvent(ev('pointermove', x + dx, y + dy));
e.dispatchEvent(ev('pointerup', x + dx, y + dy));
done(true);
"""
CONNECTION = "arguments[arguments.length - 1](JSON.parse(window.__CONNECTION));"
BRACKETS = {"[": "bracketleft", "]": "bracketright"}
# The assistant's messages as shown: [role, text] each.
MESSAGES = """
arguments[arguments.length - 1](Array.from(document.querySelectorAll('.ai-msg'),
    e => [e.classList.contains('user') ? 'user' : 'assistant', e.textContent]));
"""


class Sales:
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "sales.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount INTEGER)")
            db.executemany("INSERT INTO t VALUES (?, ?, ?)",
                           [(1, "alpha", 10), (2, "beta", 25), (3, "gamma", 5), (4, "delta", 40), (5, "eps", 15)])

    def form(self):
        return {"#f-path": self.path}

    def add(self, row):
        with sqlite3.connect(self.path) as db:
            db.execute("INSERT INTO t VALUES (?, ?, ?)", row)


def start_fake():
    proc = subprocess.Popen(["node", FAKE, "--key", KEY], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    check(line.startswith("listening "), f"the fake provider: {line!r}")
    return proc, int(line.split()[1])


def field(label, tag="input"):
    return f"//label[normalize-space() = '{label}']/following-sibling::{tag}[1]"


def fill_xpath(session, xpath, text):
    element = session.element("xpath", xpath)
    session.call("POST", f"/element/{element}/clear", {})
    session.call("POST", f"/element/{element}/value", {"text": text})


# With the form as long as eleven models make it: Save where a click lands on it, nothing past the right edge.
FORM_FITS = """
const done = arguments[arguments.length - 1];
const save = document.querySelector('.md-actions .btn.primary').getBoundingClientRect();
const hit = document.elementFromPoint(save.left + save.width / 2, save.top + save.height / 2);
const right = Math.max(...Array.from(document.querySelectorAll('.md-form *'), e => e.getBoundingClientRect().right));
done({save: [save.top, save.bottom], saveHit: hit !== null && hit.textContent === 'Save', right,
      width: document.documentElement.clientWidth, height: innerHeight});
"""


def fits_eleven_models(session):
    """The provider form with eleven models fits the settings window: Save in view, nothing cut at the right. The
    blank rows added for it are dropped on Save."""
    rows = "document.querySelectorAll('.model-row').length"
    while session.run(f"arguments[0]({rows});") < 11:
        session.run("document.querySelector('.model-actions .btn').click(); requestAnimationFrame(() => arguments[0]());")
    fit = session.run(FORM_FITS)
    check(fit["saveHit"] and 0 <= fit["save"][0] and fit["save"][1] <= fit["height"] and fit["right"] <= fit["width"],
          f"the provider form with 11 models in the settings window: {fit}")


def add_provider(session, port, database):
    call(session, "show_settings_window", {"tab": "providers"})
    settings = until("the settings window", lambda: window_showing(session, "settings.html"))
    session.switch(settings)
    session.run(APPEARS, ".settings-body")
    click(session, "xpath", "//button[contains(normalize-space(), 'Add provider')]")
    fill_xpath(session, field("Name"), "Fake")
    fill_xpath(session, field("Base URL"), f"http://127.0.0.1:{port}/openai/v1")
    fill_xpath(session, field("API key"), KEY)
    click(session, "css selector", ".provider-load")
    shows(session, ".provider-check", "2 models found.")
    ids = session.run("arguments[arguments.length - 1](Array.from(document.querySelectorAll('.model-row input.mono'), e => e.value));")
    check(ids == ["fake-small", "fake-large"], f"the loaded models: {ids}")
    fits_eleven_models(session)
    click(session, "css selector", ".provider-test")
    shows(session, ".provider-check", "The provider answered.")
    click(session, "css selector", ".md-actions .btn.primary")
    shows(session, ".md-list li .md-name", "Fake")
    # Closed, so that it covers no part of the database window where real pointer input goes.
    session.call("DELETE", "/window")
    session.switch(database)


def ask_with_a_query(session):
    click(session, "css selector", ".toggle-assistant")
    shows(session, ".ai-provider option", "Fake")
    type_into(session, ".ai-input textarea", "How many rows are in t? [tool]")
    click(session, "css selector", ".ai-send")
    sql = shows(session, ".ai-approval pre", "SELECT count(*)")
    check(sql == ["SELECT count(*) AS n FROM t"], f"the query asked for: {sql}")
    click(session, "css selector", ".ai-allow")
    shows(session, ".ai-msg.assistant", '"rows":[[5]]')
    # The reply's SQL block runs here on request, and its result shows in a grid.
    type_into(session, ".ai-input textarea", "Show me one")
    click(session, "css selector", ".ai-send")
    shows(session, ".ai-sql code", "SELECT 1 AS one;")
    click(session, "xpath", "(//div[@class = 'ai-sql'])[last()]//button[contains(., 'Run')]")
    shows(session, ".ai-result .grid-cell", "1", True)


def provider(session, port, path, method="GET"):
    return json.loads(call_json(session, "fetch", {"method": method, "url": f"http://127.0.0.1:{port}/{path}"})["body"])


def ask_by_keys(x, session, text):
    """Types the question into the assistant's box with real keys and sends it with Enter."""
    x.click(*XInput.screen_point(session, ".ai-input textarea"))
    for part in re.split(r"([\[\]])", text):
        if part in BRACKETS:
            x.chord(BRACKETS[part])
        elif part:
            x.type_text(part)
    x.chord("enter")


def stopped_question(session, env, port, cid, second="Quick one"):
    """Stop while the provider holds the reply, ask again: the late reply is dropped, on screen and in the store.
    A second question that is held too stays busy when the stopped one's reply is let go before its own."""
    x = XInput(env)
    try:
        asked = len(provider(session, port, "_requests"))
        ask_by_keys(x, session, "Wait for it [hold]")
        until("the held question at the provider", lambda: len(provider(session, port, "_requests")) > asked)
        x.click(*XInput.screen_point(session, ".ai-stop"))
        session.run(APPEARS, ".ai-send")
        asked = len(provider(session, port, "_requests"))
        ask_by_keys(x, session, second)
        if "[hold]" in second:
            until("the second question at the provider", lambda: len(provider(session, port, "_requests")) > asked)
        else:
            shows(session, ".ai-msg.assistant", f"You said: {second}")
    finally:
        x.close()
    if "[hold]" in second:
        released = provider(session, port, "_release?first", "POST")
        check(released == {"released": 1}, f"the stopped question's reply let go: {released}")
        # The late reply has reached the page by the time it is sent, or moments later: watched for a while.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            busy = session.run("arguments[arguments.length - 1]([document.querySelector('.ai-stop') !== null, "
                               "document.querySelector('.ai-send') !== null]);")
            check(busy == [True, False], f"the second question still busy (Stop shown, no Send): {busy}")
            time.sleep(0.2)
    released = provider(session, port, "_release", "POST")
    check(released == {"released": 1}, f"the held reply let go: {released}")
    if "[hold]" in second:
        shows(session, ".ai-msg.assistant", f"You said: {second}")
        session.run(APPEARS, ".ai-send")

    # The late reply has reached the page by the time it is sent, or moments later: watched for a while.
    deadline = time.monotonic() + 3
    while True:
        shown = session.run(MESSAGES)
        check([m[0] for m in shown[-3:]] == ["user", "user", "assistant"] and shown[-3][1] == "Wait for it [hold]"
              and shown[-2][1] == second and shown[-1][1].startswith(f"You said: {second}"),
              f"the window ends with the second question and its answer: {shown[-3:]}")
        check(not any("Wait for it [hold]" in m[1] for m in shown if m[0] == "assistant"), "no answer to the stopped question")
        check(session.run("arguments[arguments.length - 1](document.querySelector('.ai-error') === null);"),
              "no error under the conversation")
        if time.monotonic() > deadline:
            break
        time.sleep(0.2)
    chat = call_json(session, "chat_list", {"cid": cid})[0]
    stored = [[m["role"], m["content"]] for m in call_json(session, "get_chat_detail", {"id": chat["id"]})["messages"]]
    check(stored[-3:-1] == [["user", "Wait for it [hold]"], ["user", second]]
          and stored[-1][0] == "assistant" and stored[-1][1].startswith(f"You said: {second}"),
          f"the saved chat ends with the second question and its answer: {stored[-3:]}")


def add_widget(session, name, sql, chart):
    click(session, "css selector", ".dash-add")
    session.run(APPEARS, ".widget-editor .we-source textarea")
    type_into(session, ".widget-editor .we-name", name)
    type_into(session, ".widget-editor .we-source textarea", sql)
    if chart:
        click(session, "css selector", ".we-kind option[value='composed']")
        click(session, "css selector", ".we-add-bar")
        type_into(session, ".we-bar input", "amount")  # a new widget has no result columns to offer yet
    click(session, "css selector", ".we-save")
    shows(session, ".widget-editor", count=0)


def widgets(session, cid):
    return {w["config"]["name"]: w for w in call_json(session, "widget_list", {"cid": cid})}


def build_dashboard(session, backend, cid):
    click(session, "css selector", ".open-dashboard")
    session.run(APPEARS, visible(".dash-add"))
    add_widget(session, "Rows", "SELECT id, name FROM t ORDER BY id", False)
    shows(session, visible(".widget .grid-cell"), "alpha", True)
    add_widget(session, "Amounts", "SELECT name, amount FROM t ORDER BY id", True)
    bars = shows(session, visible(".widget .recharts-bar-rectangle"), count=5)
    check(len(bars) == 5, "one bar per row")

    before = widgets(session, cid)
    check(before["Rows"]["config"]["options"] == {"type": "table", "config": {}}, f"the table widget: {before['Rows']}")
    bar = before["Amounts"]["config"]["options"]["config"]["bars"]
    check(bar == [{"dataKey": "amount", "barSize": 20, "fill": "#4e79a7"}], f"the bar series: {bar}")
    session.run(DRAG, visible(".widget .widget-head"), 1, 600, 40)
    session.run(DRAG, visible(".widget .widget-resize"), 0, -100, 60)
    after = until("the move and the resize to be saved", lambda: (lambda w: w if (
        w["Amounts"]["x"] != before["Amounts"]["x"] and w["Rows"]["height"] != before["Rows"]["height"]) else None)(
        widgets(session, cid)))
    check((after["Amounts"]["x"], after["Amounts"]["y"]) == (before["Amounts"]["x"] + 600, before["Amounts"]["y"] + 40),
          f"moved: {before['Amounts']} -> {after['Amounts']}")
    check((after["Rows"]["width"], after["Rows"]["height"]) == (before["Rows"]["width"] - 100, before["Rows"]["height"] + 60),
          f"resized: {before['Rows']} -> {after['Rows']}")

    backend.add((6, "zeta", 30))
    click(session, "css selector", visible(".widget .widget-refresh"))
    shows(session, visible(".widget .grid-cell"), "zeta", True)
    return after


def x_window_titles(env):
    """The titles of the display's windows, as the X server holds them for the window manager."""
    env = {**env, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, check=True).stdout
    titles = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) \"", tree, re.M):
        prop = subprocess.run(["xprop", "-id", wid, "_NET_WM_NAME"], env=env, capture_output=True, text=True).stdout
        m = re.match(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$', prop.strip())
        if m:
            titles.append(m.group(1))
    return titles


TABS = ("arguments[arguments.length - 1](Array.from(document.querySelectorAll('.tab-strip .tab > span:first-child'), "
        "e => e.textContent));")
# The text of the widget with this title, shown or not.
WIDGET = """
const [name, done] = arguments;
const w = Array.from(document.querySelectorAll('.widget')).find(e => e.querySelector('.widget-title').textContent === name);
done(w ? w.textContent : null);
"""


def language_follows(session, env, database):
    """French chosen in the settings window: the database window's titles and its hidden widgets follow at once."""
    # A new query tab hides the dashboard, whose widgets then stay on their last result: no refresh runs.
    click(session, "css selector", ".tab-strip > .btn")
    until("a new query tab", lambda: session.run(TABS) == ["◫ Dashboard", "Query 1"])
    until("the window titled after the query", lambda: "Query 1 — ledger" in x_window_titles(env))
    check("6 rows" in session.run(WIDGET, "Rows"), f"the table widget's count: {session.run(WIDGET, 'Rows')}")

    call(session, "show_settings_window", {})
    settings = until("the settings window", lambda: window_showing(session, "settings.html"))
    session.switch(settings)
    session.run(APPEARS, "select.select.narrow")
    click(session, "css selector", "select.select.narrow option[value='fr-FR']")
    session.call("DELETE", "/window")
    session.switch(database)
    until("the tabs' titles in French", lambda: session.run(TABS) == ["◫ Tableau de bord", "Requête 1"], timeout=10)
    until("the window's title in French", lambda: "Requête 1 — ledger" in x_window_titles(env), timeout=10)
    until("the hidden widget in French", lambda: "6 lignes" in session.run(WIDGET, "Rows"), timeout=10)


def run(exe, env, work, data_home):
    backend = Sales(work)
    fake, port = start_fake()
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        database = connect(session, backend)
        cid = session.run(CONNECTION)["cid"]
        add_provider(session, port, database)
        ask_with_a_query(session)
        stopped_question(session, env, port, cid)
        stopped_question(session, env, port, cid, second="Quick two [hold]")
        saved = build_dashboard(session, backend, cid)
        language_follows(session, env, database)
        stop_app(exe, data_home)
        session.end()

        # A fresh start on the same data: the chat and the widgets are where they were.
        session = driver.session(exe, ["--automation"])
        session.run(APPEARS, "#root")
        item = next(c for c in call_json(session, "connection_list") if c["cid"] == cid)
        call(session, "new_database_window", {"connection": item, "closeConnectionsWindow": False, "reopenIfExists": True})
        session.switch(until("the database window", lambda: window_showing(session, "database.html")))
        session.run(APPEARS, ".schema-tree")
        click(session, "css selector", ".toggle-assistant")
        shows(session, ".ai-msg.assistant", '"rows":[[5]]')
        shows(session, ".ai-msg.user .ai-bubble", "How many rows are in t? [tool]", True)
        click(session, "css selector", ".open-dashboard")
        shows(session, visible(".widget .grid-cell"), "zeta", True)
        shows(session, visible(".widget .recharts-bar-rectangle"), count=6)
        boxes = session.run("arguments[arguments.length - 1](Array.from(document.querySelectorAll('.widget'), "
                            "e => [e.querySelector('.widget-title').textContent, e.style.left, e.style.top, e.style.width, e.style.height]));")
        want = sorted([n, f"{w['x']}px", f"{w['y']}px", f"{w['width']}px", f"{w['height']}px"] for n, w in saved.items())
        check(sorted(boxes) == want, f"the widgets after the restart: {boxes} (saved {want})")
        requests = json.loads(call_json(session, "fetch", {"method": "GET", "url": f"http://127.0.0.1:{port}/_requests"})["body"])
        check(all(KEY not in r["body"] for r in requests), "the API key never travels in a request body")
        check(any(r["headers"].get("authorization") == f"Bearer {KEY}" for r in requests), "the key goes in its header")
    finally:
        session.end()
        driver.close()
        fake.terminate()
        fake.wait()


def main():
    return run_case("the assistant and the dashboard", "qx-assistant-dashboard-e2e-",
                    run)


if __name__ == "__main__":
    sys.exit(main())
