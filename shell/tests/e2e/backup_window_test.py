"""End to end on the real program: the backup window runs sqlite3 into a file and logs it, cancels a slow tool,
fails an output that cannot be made without starting a tool, makes a new account's default folder, and tells a
MariaDB connection that it has no backup.

    testing/with-xvfb.sh dbus-run-session -- python3 backup_window_test.py <path of quarnetix>
"""
import json
import os
import sqlite3
import subprocess
import sys

from program_test import RENDERED, call, call_json, check, click, run_case, type_into, until
from webdriver import Driver, stop_app

LOG = "arguments[arguments.length - 1](document.querySelector('.backup-log').innerText);"
BUTTONS = "arguments[arguments.length - 1]([...document.querySelectorAll('.backup-actions button')].map(b => b.textContent));"


def open_backup_window(session, item):
    before = set(session.handles())
    call(session, "show_backup_window", {"connection": item})
    handle = until("the backup window", lambda: (set(session.handles()) - before) or None).pop()
    session.switch(handle)
    check(session.url() == "quarnetix://app/backup.html", f"backup window page: {session.url()}")
    session.run(RENDERED, "#root")
    return handle


def running(script):
    """Whether a process runs the script (its command line names it)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if script.encode() in f.read():
                    return True
        except OSError:
            continue
    return False


def log_lines(session):
    return [line.split(" - ", 1)[1] for line in session.run(LOG).splitlines() if " - " in line]


# Sets a field's whole text as typing would, so that the page's state follows.
REPLACE = """
const [css, text, done] = arguments;
const field = document.querySelector(css);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text);
field.dispatchEvent(new Event("input", { bubbles: true }));
done(field.value);
"""


def replace_text(session, css, text):
    check(session.run(REPLACE, css, text) == text, f"{css} holds {text!r}")


def run(exe, env, work, data_home):
    # A new account's home, without a Downloads folder.
    env = dict(env, HOME=os.path.join(work, "home"))
    os.mkdir(env["HOME"])
    source = os.path.join(work, "shop db.sqlite")
    with sqlite3.connect(source) as db:
        db.execute("CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT)")
        db.executemany("INSERT INTO fruit VALUES (?, ?)", [(i, f"fruit {i}") for i in range(5000)])
    slow = os.path.join(work, "slow-dump.sh")
    with open(slow, "w") as f:
        f.write("#!/bin/sh\necho 'BEGIN;'\necho 'still working' >&2\nsleep 60\n")
    os.chmod(slow, 0o755)
    os.mkdir(os.path.join(work, "out"))

    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        session.run(RENDERED, "#root")
        connections = session.handles()[0]
        config = {"type": "SQLite", "options": {"path": source, "readonly": False, "initial": None}}
        cid = call_json(session, "create_connection", {"name": "shop/main", "config": config})
        open_backup_window(session, {"cid": cid, "name": "shop/main", "config": config})
        check(log_lines(session) == ["Ready to backup..."], f"log before a backup: {log_lines(session)}")
        preview = until("the command line", lambda: session.run(
            "arguments[arguments.length - 1](document.querySelector('.backup-command').textContent);"))
        check(preview == f"sqlite3 '{source}' .dump", f"command line: {preview}")

        # A backup into a chosen file: its log, and the file holds exactly what sqlite3 dumps.
        type_into(session, "#backup-output", os.path.join(work, "out", "{name}.sql"))
        click(session, "xpath", "//div[@class = 'backup-actions']/button[normalize-space() = 'Backup']")
        target = os.path.join(work, "out", "shop_main.sql")
        until("the backup's end", lambda: any(l.startswith("Exit code: ") for l in log_lines(session))
              and any(l.startswith("Backup completed: ") for l in log_lines(session)))
        lines = log_lines(session)
        check(lines[0] == f"Running: sqlite3 '{source}' .dump", f"first log line: {lines}")
        check(f"Backup completed: {target}" in lines and "Exit code: 0" in lines, f"log: {lines}")
        expected = subprocess.run(["sqlite3", source, ".dump"], check=True, capture_output=True).stdout
        with open(target, "rb") as f:
            check(f.read() == expected, "the backup file is sqlite3's dump")
        stored = call_json(session, "get_storage", {"cid": cid, "key": "backup-path"})
        check(stored == json.dumps(os.path.join(work, "out", "{name}.sql")), f"output path stored: {stored}")

        # A slow tool, cancelled from the window.
        type_into(session, "#backup-tool", slow)
        until("the slow tool's command line", lambda: session.run(
            "arguments[arguments.length - 1](document.querySelector('.backup-command').textContent);").startswith(slow))
        click(session, "xpath", "//div[@class = 'backup-actions']/button[normalize-space() = 'Backup']")
        until("the running backup", lambda: "Stderr: still working" in log_lines(session))
        check(session.run(BUTTONS) == ["Cancel"], f"while running: {session.run(BUTTONS)}")
        click(session, "xpath", "//div[@class = 'backup-actions']/button[normalize-space() = 'Cancel']")
        cancelled = f"Exit with kill: backup cancelled, nothing written to {target}"
        until("the cancelled backup", lambda: cancelled in log_lines(session), timeout=10)
        check(session.run(BUTTONS) == ["Backup"], f"after the cancel: {session.run(BUTTONS)}")
        check(not any(l.startswith("Exit code") or l.startswith("Backup completed") for l in log_lines(session)),
              f"log: {log_lines(session)}")
        # The tool had written a line: it went to a temporary file, removed on the cancel; the earlier dump stays.
        with open(target, "rb") as f:
            check(f.read() == expected, "the earlier dump under the chosen name is untouched")
        until("no temporary file left", lambda: os.listdir(os.path.join(work, "out")) == ["shop_main.sql"])
        until("the tool path saved", lambda: call_json(session, "get_storage", {"cid": cid, "key": "backup:command"})
              == json.dumps(slow), timeout=10)
        check(not running(slow), "the slow tool is gone")

        # An output under a plain file: the start fails with the system's words and says so; nothing was
        # cancelled and no tool started.
        replace_text(session, "#backup-output", os.path.join(source, "{name}.sql"))
        click(session, "xpath", "//div[@class = 'backup-actions']/button[normalize-space() = 'Backup']")
        failed = f"IO Error: Not a directory: backup failed, nothing written to {os.path.join(source, 'shop_main.sql')}"
        until("the failed start", lambda: failed in log_lines(session), timeout=10)
        check(not any("cancelled" in l for l in log_lines(session)), f"log: {log_lines(session)}")
        check(session.run(BUTTONS) == ["Backup"], f"after the failed start: {session.run(BUTTONS)}")
        check(not running(slow), "no tool started for an output that cannot be made")

        # The default output folder of an account that has none is made.
        replace_text(session, "#backup-tool", "sqlite3")
        replace_text(session, "#backup-output", "")
        click(session, "xpath", "//div[@class = 'backup-actions']/button[normalize-space() = 'Backup']")
        until("the default backup's end", lambda: any(l.startswith("Backup completed: ~/Downloads/shop_main_")
                                                      for l in log_lines(session)), timeout=20)
        made = os.listdir(os.path.join(env["HOME"], "Downloads"))
        check(len(made) == 1 and made[0].startswith("shop_main_") and made[0].endswith(".sql"), f"Downloads: {made}")
        with open(os.path.join(env["HOME"], "Downloads", made[0]), "rb") as f:
            check(f.read() == expected, "the default backup file is sqlite3's dump")

        # A kind without a dump tool.
        session.switch(connections)
        maria = {"type": "MariaDB", "options": {"host": "127.0.0.1", "port": 3306, "user": "root", "password": None,
                                                "database": None, "readonly": False, "initial": None,
                                                "tls": {"mode": "Disabled", "config": {"cert": None, "key": None,
                                                                                       "ca": None}},
                                                "proxy": None}}
        mcid = call_json(session, "create_connection", {"name": "maria", "config": maria})
        open_backup_window(session, {"cid": mcid, "name": "maria", "config": maria})
        text = session.run("arguments[arguments.length - 1](document.body.innerText);")
        check("The 'MariaDB' database is not currently supported for backup." in text, f"MariaDB window: {text}")
        check(session.run(BUTTONS) == [], "no backup is offered")

        # Quitting ends a tool that is still running.
        slow_config = {"type": "SQLite", "options": {"sqlite3_path": slow, "database_path": source, "tables": []}}
        call(session, "start_backup", {"config": slow_config, "path": os.path.join(work, "out", "left.sql")})
        until("the tool running", lambda: running(slow))
        stop_app(exe, data_home)
        until("the tool gone with the program",
              lambda: not running(slow), timeout=10)
    finally:
        session.end()
        driver.close()


def main():
    return run_case("the backup window end to end", "qx-backup-e2e-", run)


if __name__ == "__main__":
    sys.exit(main())
