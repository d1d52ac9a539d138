"""End to end on the real program: Copy as URL of a PostgreSQL connection, Import from URL of that text, save,
and test the imported connection against the test server.

    testing/with-xvfb.sh dbus-run-session -- python3 connection_url_test.py <path of quarnetix>

Both menus are native GTK menus, which WebDriver cannot reach: the page's call for a menu is answered by the test
with the entry a user would pick; everything else (encode_url, the clipboard, decode_url, the store, `test`) is real.
"""
import os
import subprocess
import sys

from program_test import APPEARS, RENDERED, call, call_json, check, click, run_case, type_into, until
from webdriver import Driver, stop_app

DATABASE = "url e2e/ü"
PASSWORD = "p@ss:/%#wörd"  # the test server trusts every login, so only the stored settings can show it

# Answers the page's next native menu with `arguments[0]`; every other call goes through.
CHOOSE = """
const choice = arguments[0];
if (!window.qxRealFetch) window.qxRealFetch = window.fetch;
window.fetch = (url, init) => String(url).endsWith('/__invoke/shell%3Amenu_popup')
    ? Promise.resolve(new Response(JSON.stringify(choice), {status: 200}))
    : window.qxRealFetch(url, init);
arguments[arguments.length - 1](true);
"""

CONTEXT_MENU = """
const item = [...document.querySelectorAll('.conn-item')].find(e => e.querySelector('.conn-name').textContent === arguments[0]);
item.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
arguments[arguments.length - 1](true);
"""

FIELD_VALUE = "arguments[arguments.length - 1](document.querySelector(arguments[0]).value);"


def need(name):
    value = os.environ.get(name)
    check(value, f"{name} is not set: run under testing/servers.sh")
    return value


def psql(sql):
    subprocess.run(["psql", "-X", "-v", "ON_ERROR_STOP=1", "-h", need("QX_PG_HOST"), "-p", need("QX_PG_PORT"),
                    "-U", need("QX_PG_USER"), "-d", "postgres", "-c", sql], check=True, capture_output=True)


def listed(session):
    return [c["name"] for c in call_json(session, "connection_list")]


def run(exe, env, work, data_home):
    psql(f'DROP DATABASE IF EXISTS "{DATABASE}"')
    psql(f'CREATE DATABASE "{DATABASE}"')
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        session.run(RENDERED, "#root")
        options = {"host": need("QX_PG_HOST"), "port": int(need("QX_PG_PORT")), "user": need("QX_PG_USER"),
                   "password": PASSWORD, "database": DATABASE, "readonly": False, "initial": None,
                   "tls": {"mode": "Disabled", "config": {"cert": None, "key": None, "ca": None}}, "proxy": None}
        original = {"type": "PostgreSQL", "options": options}
        call(session, "create_connection", {"name": "ledger", "config": original})
        session.call("POST", "/refresh", {})
        session.run(RENDERED, ".conn-list")

        # Copy as URL: the settings through encode_url onto the clipboard.
        session.run(CHOOSE, "copy-url")
        session.run(CONTEXT_MENU, "ledger")
        expected = (f"postgres://postgres:p%40ss%3A%2F%25%23w%C3%B6rd@{need('QX_PG_HOST')}:{need('QX_PG_PORT')}"
                    "/url%20e2e%2F%C3%BC?sslmode=disable")
        until("the URL on the clipboard", lambda: call_json(session, "shell:clipboard_read_text") == expected)

        # Import from URL: the field is filled from the clipboard; the record opens unsaved and nothing connects.
        session.run(CHOOSE, "import-url")
        click(session, "css selector", ".sidebar-top .btn.icon")
        session.run(APPEARS, ".url-import input")
        until("the field filled from the clipboard", lambda: session.run(FIELD_VALUE, ".url-import input") == expected)
        click(session, "css selector", ".url-import .btn.primary")
        session.run(APPEARS, ".editor")
        test_button = session.element("xpath", "//div[@class = 'editor-foot']/button[normalize-space() = 'Test']")
        check(session.call("GET", f"/element/{test_button}/enabled") is False, "Test waits for the record to be saved")
        check(listed(session) == ["ledger"], "nothing is saved before Save")
        type_into(session, "input.name-input", "imported")
        click(session, "xpath", "//div[@class = 'editor-foot']/button[normalize-space() = 'Save']")
        until("the imported record saved", lambda: listed(session) == ["ledger", "imported"])
        saved = call_json(session, "connection_list")[1]["config"]
        check(saved == original, f"the imported settings are the copied ones: {saved}")

        # The saved record tests against the real server, in the database the URL named.
        click(session, "xpath", "//div[@class = 'editor-foot']/button[normalize-space() = 'Test']")
        text = session.run(APPEARS, ".test-result .ok-text")
        check("Connection works" in text, f"test of the imported record: {text}")
        stop_app(exe, data_home)
    finally:
        session.end()
        driver.close()
        psql(f'DROP DATABASE IF EXISTS "{DATABASE}"')


def main():
    return run_case("Copy as URL and Import from URL end to end", "qx-url-e2e-", run)


if __name__ == "__main__":
    sys.exit(main())
