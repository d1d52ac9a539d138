"""A long assistant answer in the real program's window (WebKitGTK under Xvfb, driven by WebDriver).

    assistant_bench.py <quarnetix> [characters]

The fake model provider answers "[big N]" with N characters of Markdown (10,000,000 by default). From Send, a
trivial script is run in the database window again and again until the answer shows: each run's round trip is
how long the page kept a user waiting. Then a short question is asked in the same chat, its history holding the
long answer, and timed the same way. Goal: every round trip under 0.5 s, the answer shown within a few seconds.
"""
import os
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "tests", "e2e"))

from database_window_test import connect, shows  # noqa: E402
from program_test import call, check, click, run_case, type_into  # noqa: E402
from webdriver import Driver  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKE = os.path.join(ROOT, "ui", "tests", "provider", "fake-provider.mjs")
KEY = "sk-bench-key"
ANSWERS = "arguments[arguments.length - 1](document.querySelectorAll('.ai-msg.assistant').length);"


class Sales:
    tile = "SQLite"

    def __init__(self, work):
        self.path = os.path.join(work, "sales.sqlite")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)")

    def form(self):
        return {"#f-path": self.path}


def timed_answer(session, question, answers):
    """Sends the question; runs a script until the answer count passes `answers`. (seconds to the answer, the
    longest round trip, the number of round trips)"""
    type_into(session, ".ai-input textarea", question)
    start = time.monotonic()
    click(session, "css selector", ".ai-send")
    longest, trips = 0.0, 0
    while True:
        sent = time.monotonic()
        try:
            shown = session.run(ANSWERS)
        except TimeoutError:
            raise AssertionError(f"a round trip got no answer in {time.monotonic() - sent:.0f} s "
                                 f"({time.monotonic() - start:.0f} s after Send)") from None
        longest, trips = max(longest, time.monotonic() - sent), trips + 1
        if shown > answers:
            return time.monotonic() - start, longest, trips
        time.sleep(0.05)


def run(exe, env, work, size):
    fake = subprocess.Popen(["node", FAKE, "--key", KEY], stdout=subprocess.PIPE, text=True)
    line = fake.stdout.readline().strip()
    check(line.startswith("listening "), f"the fake provider: {line!r}")
    port = int(line.split()[1])
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        call(session, "create_provider", {"name": "Fake", "config": {
            "kind": "openai", "baseUrl": f"http://127.0.0.1:{port}/openai/v1", "apiKey": KEY},
            "models": [{"id": "fake-small", "name": "fake-small"}]})
        connect(session, Sales(work))
        click(session, "css selector", ".toggle-assistant")
        shows(session, ".ai-provider option", "Fake")
        took, longest, trips = timed_answer(session, f"Everything [big {size}]", 0)
        print(f"{size:,}-character answer: shown {took:.2f} s after Send; longest round trip meanwhile "
              f"{longest:.2f} s ({trips} trips)", flush=True)
        took, longest, trips = timed_answer(session, "And now a short one", 1)
        print(f"the next answer in that chat: shown {took:.2f} s after Send; longest round trip meanwhile "
              f"{longest:.2f} s ({trips} trips)", flush=True)
    finally:
        session.end()
        driver.close()
        fake.terminate()
        fake.wait()


def main():
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000_000
    return run_case("a long assistant answer", "qx-assistant-bench-",
                    lambda exe, env, work, data_home: run(exe, env, work, size))


if __name__ == "__main__":
    sys.exit(main())
