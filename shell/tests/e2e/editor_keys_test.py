"""Each SQL editor's keys run its own tab's statements: the real program, real pointer and keyboard input.

    testing/with-xvfb.sh dbus-run-session -- python3 editor_keys_test.py <path of quarnetix> [sqlite|postgres]

Three editor tabs are made with "+" and typed into. Then, as a person does, the pointer clicks a tab and into
its editor and the keyboard presses Ctrl+Enter or Ctrl+Shift+Enter, all through XTest: the result lands in that
tab and no other tab runs anything. An editor's key bound for the whole page instead of for the editor with the
focus would run the last editor made, whichever tab is in front.
"""
import os
import sqlite3
import sys
import time

from database_window_test import connect, need, shows, visible
from desktop_test import WindowManager
from program_test import APPEARS, check, run_case
from webdriver import Driver
from xinput import XInput

# The editors' texts, in the order their tabs are made; the last one made is the one a page-wide key would run.
TEXTS = ["SELECT 'A1' AS a; SELECT 'A2' AS a", "SELECT 'B1' AS b", "SELECT 'C1' AS c"]

# Per tab, in the strip's order: how many results it holds, the result shown, and whether its body is on show.
OUTCOMES = """
const done = arguments[arguments.length - 1];
done(Array.from(document.querySelectorAll('.tab-body'), b => ({
  results: b.querySelectorAll('.result-tabs .result-tab').length,
  cells: Array.from(b.querySelectorAll('.results .grid-body .grid-cell'), c => c.textContent.trim()),
  error: Array.from(b.querySelectorAll('.result-error, .toolbar .error-text'), e => e.textContent.trim()).join(' '),
  shown: !b.hidden,
})));
"""

# Resolves once the index-th tab's body is on show with its editor drawn.
TAB_ON = """
const [index, done] = arguments;
const look = () => {
  const b = document.querySelectorAll('.tab-body')[index];
  b && !b.hidden && b.querySelector('.sql-editor .view-line') ? done(null) : requestAnimationFrame(look);
};
look();
"""


class EmptySqlite:
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "empty.sqlite")
        sqlite3.connect(self.path).close()

    def form(self):
        return {"#f-path": self.path}


class Postgres:
    """The test server's own database: the statements read nothing from it."""
    tile = "PostgreSQL"

    def __init__(self, work):
        pass

    def form(self):
        return {"#f-host": need("QX_PG_HOST"), "#f-port": need("QX_PG_PORT"), "#f-user": need("QX_PG_USER"),
                "#f-database": "postgres"}


BACKENDS = {"sqlite": EmptySqlite, "postgres": Postgres}


def outcomes(session):
    return session.run(OUTCOMES)


def click_on(session, xi, css, index=0):
    xi.click(*XInput.screen_point(session, css, index))


def focus_editor(session, xi, tab):
    """Clicks into the first line of the tab's editor, which is on show, and waits for the editor to take the focus."""
    session.run(TAB_ON, tab)
    click_on(session, xi, visible(".sql-editor .view-line"))
    session.run(APPEARS, visible(".sql-editor .monaco-editor.focused"))


def into_editor(session, xi, tab):
    """Clicks the tab in the strip, then into its editor, and puts the cursor at the start of the line."""
    click_on(session, xi, ".tab-strip .tab", tab)
    focus_editor(session, xi, tab)
    xi.chord("home")


def expect(session, keys, tab, results, last, before):
    """After `keys` pressed in `tab`: it holds `results` results, the one shown being `last`, and every other tab
    holds what it held before. A run in the wrong tab shows within the wait too, so the others are read after
    it."""
    deadline = time.monotonic() + 30
    while True:
        now = outcomes(session)
        mine = now[tab]
        if mine["results"] == results and last in mine["cells"] or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    time.sleep(0.5)  # a second run set off by the same keys would have landed by now
    now = outcomes(session)
    counts = [o["results"] for o in now]
    check(now[tab]["results"] == results and last in now[tab]["cells"],
          f"{keys} in tab {tab + 1}: it holds {now[tab]['results']} results showing {now[tab]['cells']} "
          f"{now[tab]['error']!r}, not {results} showing {last!r}; results per tab {counts}")
    others = [(i + 1, o["results"]) for i, o in enumerate(now) if i != tab and o["results"] != before[i]["results"]]
    check(not others, f"{keys} in tab {tab + 1} ran another tab: (tab, results) {others}; results per tab {counts}")
    return now


def run(exe, env, work, backend):
    wm = WindowManager(env)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    xi = XInput(env)
    try:
        connect(session, backend)
        session.run(APPEARS, ".tab-strip > button")
        for i, text in enumerate(TEXTS):
            click_on(session, xi, ".tab-strip > button")
            shows(session, ".tab-strip .tab", count=i + 1)
            focus_editor(session, xi, i)
            xi.type_text(text)
            xi.chord("escape")  # closes a completion list left open by the last word
            # The editor draws spaces as no-break spaces; the keys may still be on their way on a busy machine.
            shows(session, visible(".sql-editor .view-line"), text.replace(" ", "\u00a0"), True, 1)
        state = outcomes(session)
        check([o["results"] for o in state] == [0, 0, 0], f"nothing ran while typing: {state}")

        into_editor(session, xi, 0)
        xi.chord("ctrl", "enter")
        state = expect(session, "Ctrl+Enter", 0, 1, "A1", state)

        into_editor(session, xi, 1)
        xi.chord("ctrl", "enter")
        state = expect(session, "Ctrl+Enter", 1, 1, "B1", state)

        into_editor(session, xi, 0)
        xi.chord("ctrl", "shift", "enter")
        expect(session, "Ctrl+Shift+Enter", 0, 2, "A2", state)
    finally:
        xi.close()
        session.end()
        driver.close()
        wm.close()


def main():
    kind = sys.argv[2] if len(sys.argv) > 2 else "sqlite"
    return run_case(f"each editor's keys run its own tab on {kind}", f"qx-editor-keys-{kind}-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work, BACKENDS[kind](work)))


if __name__ == "__main__":
    sys.exit(main())
