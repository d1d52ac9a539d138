"""The colour theme on the real program under Xvfb: "light" stays light on a dark desktop (GTK_THEME=…:dark), and
"auto" follows the settings portal's color-scheme as it changes (a fake portal on the test's session bus).

    testing/with-xvfb.sh dbus-run-session -- python3 theme_test.py <path of quarnetix>
"""
import os
import subprocess
import sys

from program_test import RENDERED, call, check, run_case, until
from webdriver import Driver, stop_app

DARK = "arguments[arguments.length - 1](window.matchMedia('(prefers-color-scheme: dark)').matches);"
HERE = os.path.dirname(os.path.abspath(__file__))


def started(exe, env):
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    session.run(RENDERED, "#root")
    return driver, session


def write_theme(data_home, name):
    folder = os.path.join(data_home, "app.quarnetix.desktop")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".theme"), "w") as f:
        f.write(name)


def run(exe, env, work, data_home):
    # A dark desktop theme: light is light, auto is dark.
    write_theme(data_home, "light")
    driver, session = started(exe, dict(env, GTK_THEME="Adwaita:dark"))
    try:
        check(session.run(DARK) is False, "light on a dark desktop theme")
        call(session, "set_theme", {"theme": "auto"})
        until("auto follows the dark desktop", lambda: session.run(DARK) is True)
        stop_app(exe, data_home)
    finally:
        session.end()
        driver.close()

    # The settings portal says dark, then light, then dark again: auto follows each change.
    portal = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_portal.py"), "1"], env=env, text=True,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        check(portal.stdout.readline().strip() == "ready", "the fake portal owns its name")
        write_theme(data_home, "auto")
        driver, session = started(exe, env)
        try:
            until("dark from the portal", lambda: session.run(DARK) is True)
            for value, dark in (("2", False), ("1", True)):
                portal.stdin.write(value + "\n")
                portal.stdin.flush()
                until(f"color-scheme {value}", lambda: session.run(DARK) is dark)
            stop_app(exe, data_home)
        finally:
            session.end()
            driver.close()
    finally:
        portal.stdin.close()
        portal.wait(timeout=10)


def main():
    return run_case("the colour theme follows the desktop", "qx-theme-e2e-", run)


if __name__ == "__main__":
    sys.exit(main())
