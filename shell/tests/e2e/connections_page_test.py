"""End to end on the real program's connections page: the form, search, sorting, deleting, and the settings
window's theme and language reaching every open window.

    testing/with-xvfb.sh dbus-run-session -- python3 connections_page_test.py <path of quarnetix>
"""
import os
import sqlite3
import sys

from program_test import APPEARS, run_case, RENDERED, call, call_json, check, click, type_into, until, window_showing
from webdriver import Driver, stop_app

NAMES = ["alpha", "bravo", "charlie"]

LISTED = "arguments[arguments.length - 1]([...document.querySelectorAll('.conn-item .conn-name')].map(e => e.textContent));"

# HTML5 drag and drop cannot be driven through WebDriver, so the page's own drag events are sent; the drop waits a
# frame so the page has taken the drag start in.
DRAG = """
const done = arguments[arguments.length - 1];
const items = () => [...document.querySelectorAll('.conn-item')];
const find = name => items().find(e => e.querySelector('.conn-name').textContent === name);
const data = new DataTransfer();
const fire = (el, type) => el.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));
fire(find(arguments[0]), 'dragstart');
requestAnimationFrame(() => setTimeout(() => {
  const target = find(arguments[1]);
  fire(target, 'dragenter');
  fire(target, 'dragover');
  fire(target, 'drop');
  fire(find(arguments[0]), 'dragend');
  done(true);
}, 0));
"""

DARK = "arguments[arguments.length - 1](window.matchMedia('(prefers-color-scheme: dark)').matches);"


def listed(session):
    return session.run(LISTED)


def create_through_form(session, name, path, first):
    if not first:
        # The "+" button opens a native menu; a fresh page with a list shows the page-drawn "new" button instead.
        session.call("POST", "/refresh", {})
        session.run(RENDERED, ".conn-list")
        click(session, "css selector", ".placeholder .btn")
    click(session, "xpath", "//button[contains(@class, 'kind-tile')][span = 'SQLite']")
    type_into(session, "input.name-input", name)
    type_into(session, "#f-path", path)
    click(session, "xpath", "//div[@class = 'editor-foot']/button[normalize-space() = 'Save']")
    until(f"{name} in the list", lambda: name in listed(session))


def start(driver, exe):
    session = driver.session(exe, ["--automation"])
    check(session.url() == "quarnetix://app/connections.html", f"first page: {session.url()}")
    session.run(RENDERED, "#root")
    return session


def stop(session, exe, data_home):
    stop_app(exe, data_home)
    session.end()


def run(exe, env, work, data_home):
    driver = Driver(env)
    session = start(driver, exe)
    try:
        for i, name in enumerate(NAMES):
            path = os.path.join(work, f"{name}.sqlite")
            sqlite3.connect(path).close()
            create_through_form(session, name, path, i == 0)
        check(listed(session) == NAMES, f"created in order: {listed(session)}")
        check([c["name"] for c in call_json(session, "connection_list")] == NAMES, "saved in order")

        # Search: the list narrows to the matches and the text reaches the shell after the debounce;
        # clearing shows everything again and is sent at once.
        type_into(session, "input.search", "rav")
        check(listed(session) == ["bravo"], f"search narrows: {listed(session)}")
        until("the search text in the shell", lambda: call_json(session, "get_connections_search") == "rav")
        type_into(session, "input.search", "zzz")
        until("no match", lambda: listed(session) == [])
        check(session.text(".conn-list .empty") == "No connection matches", "the no-match line shows")
        session.run("""const s = document.querySelector('input.search');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(s, '');
            s.dispatchEvent(new Event('input', {bubbles: true}));
            arguments[arguments.length - 1](true);""")
        check(listed(session) == NAMES, f"clearing lists all: {listed(session)}")
        check(call_json(session, "get_connections_search") == "", "an empty search is sent at once")

        # Sorting: charlie dragged onto alpha goes first, and the order is stored.
        session.run(DRAG, "charlie", "alpha")
        order = ["charlie", "alpha", "bravo"]
        until("the new order on the page", lambda: listed(session) == order)
        until("the new order stored", lambda: [c["name"] for c in call_json(session, "connection_list")] == order)
        stop(session, exe, data_home)

        session = start(driver, exe)
        session.run(RENDERED, ".conn-list")
        check(listed(session) == order, f"order after a restart: {listed(session)}")
        check([c["name"] for c in call_json(session, "connection_list")] == order, "stored order after a restart")

        # Deleting through the form's Delete button asks on a page-drawn box first.
        click(session, "xpath", "//li[contains(@class, 'conn-item')][.//div[@class = 'conn-name'] = 'alpha']")
        click(session, "xpath", "//div[@class = 'editor-foot']/button[normalize-space() = 'Delete']")
        text = session.run(APPEARS, ".message-box .message-text")
        check("alpha" in text, f"the confirmation names the connection: {text}")
        click(session, "css selector", ".message-box .btn.danger")
        until("alpha gone", lambda: listed(session) == ["charlie", "bravo"])
        check([c["name"] for c in call_json(session, "connection_list")] == ["charlie", "bravo"], "deleted in the store")

        # Settings: theme and language reach every open window.
        connections = session.handles()[0]
        placeholder = session.call("GET", f"/element/{session.element('css selector', 'input.search')}/attribute/placeholder")
        check(placeholder == "Search connections", f"english first: {placeholder}")
        click(session, "css selector", ".title-actions .btn")
        settings = until("the settings window", lambda: window_showing(session, "settings.html"))
        session.switch(settings)
        session.run(RENDERED, "#root")
        click(session, "css selector", ".theme-button.dark")
        for handle in (settings, connections):
            session.switch(handle)
            until("dark theme", lambda: call_json(session, "get_theme") == "dark")
            until("dark colour scheme", lambda: session.run(DARK))
        session.switch(settings)
        click(session, "css selector", ".theme-button.light")
        for handle in (settings, connections):
            session.switch(handle)
            until("light colour scheme", lambda: session.run(DARK) is False)

        session.switch(settings)
        click(session, "css selector", "select.select.narrow option[value='de']")
        session.switch(connections)
        until("the connections page in German", lambda: session.call(
            "GET", f"/element/{session.element('css selector', 'input.search')}/attribute/placeholder")
            == "Verbindungen suchen")
        session.switch(settings)
        until("the settings page in German", lambda: session.run(
            "arguments[arguments.length - 1](document.documentElement.lang);") == "de")
        stop(session, exe, data_home)
    finally:
        session.end()
        driver.close()


def main():
    return run_case("the connections page end to end", "qx-connections-e2e-", run)


if __name__ == "__main__":
    sys.exit(main())
