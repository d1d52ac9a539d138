"""The database window's dialogs hold the focus, with real keys through XTest under Openbox.

    testing/with-xvfb.sh dbus-run-session -- python3 dialogs_test.py <path of quarnetix>

Ctrl+T opens a SQL tab whose editor has the focus; a statement typed there runs. Then for each dialog, opened
by keys (the cell viewer by Enter on a result cell, the unsaved question by Ctrl+W, Review by Enter on its
button after a cell was edited in place, the quick search by Ctrl+P): the focus is inside once it opens, Tab and
Shift+Tab go round its controls and never leave it, F6 (the window's next pane) and F10 (the shell's menu) do
nothing behind it, Escape closes it, and the focus is back on what opened it.
"""
import sys

from database_window_test import shows, visible
from desktop_test import WindowManager
from grid_drag_test import open_window
from keyboard_test import HAS_FOCUS, Staff, make_file
from program_test import APPEARS, check, run_case, until
from webdriver import Driver
from xinput import XInput

MODAL = "[aria-modal='true']"
# Where the focus is: inside the modal (and on which control), on the marked opener, or elsewhere.
WHERE = """
const done = arguments[arguments.length - 1];
const e = document.activeElement;
const box = document.querySelector("[aria-modal='true']");
done(!document.hasFocus() || !e ? 'nowhere'
  : box && box.contains(e) ? 'modal:' + (e.textContent.trim().slice(0, 20) || e.tagName + e.className)
  : e.closest('[data-qx-opener]') ? 'opener' : 'outside:' + e.outerHTML.slice(0, 120));
"""
MARK_OPENER = """
document.querySelectorAll('[data-qx-opener]').forEach(e => e.removeAttribute('data-qx-opener'));
document.activeElement.setAttribute('data-qx-opener', '');
arguments[arguments.length - 1](document.activeElement.outerHTML.slice(0, 120));
"""
CONTROLS = """
const box = document.querySelector("[aria-modal='true']");
arguments[arguments.length - 1](box.querySelectorAll("button:not([disabled]), input, textarea, [tabindex='0']").length);
"""
FOCUS = "document.querySelector(arguments[0]).focus(); arguments[arguments.length - 1](null);"


def where(session):
    return session.run(WHERE)


def lands(session, what, want):
    """Waits until the focus is where `want(where)` says; the failure names where it is."""
    seen = []
    try:
        until(what, lambda: seen.append(where(session)) or want(seen[-1]), timeout=20)
        return seen[-1]
    except AssertionError:
        raise AssertionError(f"{what}: the focus is {seen[-1] if seen else 'unknown'}") from None


def inside(w):
    return w.startswith("modal:")


def holds(session, x, name):
    """Focus inside on open, Tab round the controls both ways, F6 and F10 held, Escape closes, focus returns."""
    first = lands(session, f"{name}: the focus inside on opening", inside)
    controls = session.run(CONTROLS)
    seen = {first}
    for back in (False, True):
        for i in range(controls + 1):
            before = where(session)
            x.chord("shift", "Tab") if back else x.chord("Tab")
            # With more than one control each Tab moves the focus on, inside the modal.
            now = lands(session, f"{name}: {'Shift+' if back else ''}Tab {i + 1} inside",
                        lambda w: inside(w) and (controls < 2 or w != before))
            seen.add(now)
    check(len(seen) >= min(controls, 2), f"{name}: Tab reached {seen} of {controls} controls")
    # F6 and F10 act on the window behind, and Tab after them shows where the keys went: a menu the shell opened
    # would have taken it.
    before = where(session)
    x.chord("F6")
    x.chord("F10")
    x.chord("Tab")
    lands(session, f"{name}: Tab after F6 and F10", lambda w: inside(w) and (controls < 2 or w != before))
    check(not x.popup_menus(), f"{name}: F10 opened the shell's menu behind the dialog")
    x.chord("Escape")
    shows(session, MODAL, count=0)
    lands(session, f"{name}: the focus back on what opened it", lambda w: w == "opener")


def editor_tab(session, x):
    """Ctrl+T: the new tab's editor takes the focus, and a statement typed there runs."""
    x.chord("ctrl", "t")
    session.run(APPEARS, visible(".sql-editor textarea"))
    lands(session, "Ctrl+T: the new tab's editor",
          lambda w: "textarea" in w and "inputarea" in w and not w.startswith("modal"))
    x.type_text("SELECT name FROM people")
    x.chord("Escape")  # the completion list, if it shows
    x.chord("ctrl", "Return")
    shows(session, visible(".results .grid-body .grid-cell"), "Grace", True)


def run(exe, env, work):
    path = make_file(work)
    wm = WindowManager(env)
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    x = XInput(env)
    try:
        open_window(session, Staff(path))
        shows(session, ".schema-tree .tree-item", "people")
        until("the window to have the keyboard", lambda: session.run(HAS_FOCUS))
        editor_tab(session, x)

        # The cell viewer: Enter picks a result cell, the next Enter opens it.
        x.chord("F6")
        lands(session, "F6: the result's grid", lambda w: "grid-scroll" in w)
        x.chord("Return")
        session.run(APPEARS, visible(".results .grid-cell.focus"))
        session.run(MARK_OPENER)
        x.chord("Return")
        session.run(APPEARS, ".cell-viewer")
        holds(session, x, "the cell viewer")

        # The unsaved question of the editor's tab, from its grid.
        x.chord("ctrl", "w")
        session.run(APPEARS, ".message-box")
        lands(session, "the question's default button", lambda w: w == "modal:Save")
        holds(session, x, "the unsaved question")

        # The quick search.
        x.chord("ctrl", "p")
        session.run(APPEARS, ".quick-search")
        holds(session, x, "the quick search")

        # Review, after a cell of the table was edited in place from the keyboard.
        x.chord("F6")
        lands(session, "the tree", lambda w: "tree-item" in w)
        x.chord("Down")
        x.chord("Return")
        shows(session, visible(".table-tab .grid-body .grid-cell"), "Grace", True)
        x.chord("F6")
        lands(session, "the table's grid", lambda w: "grid-scroll" in w)
        for key in ("Return", "Right", "Return"):
            x.chord(key)
        session.run(APPEARS, visible(".grid-cell input"))
        x.type_text("Zed")
        x.chord("Return")
        shows(session, visible(".table-tab .toolbar .btn.primary"), "Review 1 change", True)
        session.run(FOCUS, visible(".table-tab .toolbar .btn.primary"))
        session.run(MARK_OPENER)
        x.chord("Return")
        session.run(APPEARS, ".cell-viewer")
        holds(session, x, "the Review dialog")
    finally:
        x.close()
        session.end()
        driver.close()
        wm.close()


def main():
    return run_case("the database window's dialogs hold the focus", "qx-dialogs-e2e-",
                    lambda exe, env, work, data_home: run(exe, env, work))


if __name__ == "__main__":
    sys.exit(main())
