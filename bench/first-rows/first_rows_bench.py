"""The first rows of a large result in the real program's window, on engines played by fakes.

    first_rows_bench.py <build> [--rows=N] [--program=QUARNETIX] [clickhouse] [trino] [rqlite] [mssql] [databricks]

Per engine: the fake starts with the rows made before its port is printed; the program under WebDriver gets the
connection (create_connection, new_database_window), a tab with the query, and Ctrl-Enter; then the time to the
first grid row painted, and to every row ready (the result's duration shown). Before the engines sent their
first rows ahead, the grid showed nothing until every row was ready: that time is the "before" figure. Goal:
first rows within 1 s of Ctrl-Enter. --program runs another build's program (an earlier one, for the figures
before a change) against this build's fakes.
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "window"))

from window_bench import new_tab, run_query  # noqa: E402
from program_test import APPEARS, call, call_json, until, window_showing  # noqa: E402
from webdriver import Driver, program_env, scratch_folder  # noqa: E402

GOAL_MS = 1000


class Fake:
    """A fake engine as a child process that prints its port and serves until its stdin closes."""
    sql = "SELECT * FROM bench"

    def start(self, build, rows, work):
        self.process = subprocess.Popen(self.argv(build, rows, work), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"{self.name}: the fake did not start")
        self.port = int(line.split()[0])

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


class HttpFake(Fake):
    def __init__(self, name, kind, options):
        self.name, self.kind, self.options = name, kind, options

    def argv(self, build, rows, work):
        return [os.path.join(build, "bench", "http", "qx-bench-http-fake"), str(rows), "--window", self.kind]

    def config(self):
        return {"type": self.name, "options": dict(self.options, host="127.0.0.1", port=self.port)}


class MsSqlFake(Fake):
    name = "SQL Server"

    def argv(self, build, rows, work):
        return [os.path.join(build, "tds", "qx-fake-tds"), os.path.join(work, "ca.pem"), "--bench", str(rows)]

    def config(self):
        # The fake's certificate is pinned in the program's data folder on first use.
        return {"type": "MSSQL", "options": {"host": "localhost", "port": self.port, "database": "bench", "auth": {
            "type": "sqlserver", "options": {"user": "sa", "password": "Fake#Passw0rd"}}}}


class DatabricksFake(Fake):
    name = "Databricks"
    sql = "SELECT bench"

    def argv(self, build, rows, work):
        return [os.path.join(build, "engines", "databricks-fake-warehouse"), "--rows", str(rows), "--pages", "100"]

    def config(self):
        return {"type": "Databricks", "options": {
            "protocol": "http", "host": "127.0.0.1", "port": self.port, "http_path": "/sql/1.0/warehouses/w",
            "auth": {"type": "token", "options": {"token": "dapi"}}, "catalog": None, "schema": None,
            "allow_invalid_certs": False, "readonly": True, "proxy": None}}


FAKES = {
    "clickhouse": lambda: HttpFake("ClickHouse", "clickhouse", {
        "protocol": "http", "user": "default", "password": "", "database": "default", "readonly": True}),
    "trino": lambda: HttpFake("Trino", "trino", {
        "protocol": "http", "user": "bench", "auth": {"type": "none"}, "catalog": "memory", "schema": "default",
        "allow_invalid_certs": False, "readonly": True}),
    "rqlite": lambda: HttpFake("Rqlite", "rqlite", {
        "https": False, "user": None, "password": None, "allow_invalid_certs": False, "readonly": True,
        "proxy": None}),
    "mssql": MsSqlFake,
    "databricks": DatabricksFake,
}


def window_run(exe, env, fake):
    """Opens the database window on the fake's connection and runs the query once: the page's times."""
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        session.run(APPEARS, "#root")
        cid = call_json(session, "create_connection", {"name": "bench", "config": fake.config()})
        item = next(c for c in call_json(session, "connection_list") if c["cid"] == cid)
        call(session, "new_database_window", {"connection": item, "closeConnectionsWindow": False,
                                               "reopenIfExists": True})
        session.switch(until("the database window", lambda: window_showing(session, "database.html")))
        session.run(APPEARS, ".schema-tree")
        new_tab(session, fake)
        return run_query(session)
    finally:
        session.end()
        driver.close()


def main():
    build = os.path.realpath(sys.argv[1])
    option = lambda name: next((a.split("=", 1)[1] for a in sys.argv[2:] if a.startswith(f"--{name}=")), None)
    exe = os.path.realpath(option("program") or os.path.join(build, "shell", "quarnetix"))
    rows = int(option("rows") or 10_000_000)
    names = [a for a in sys.argv[2:] if not a.startswith("--")] or list(FAKES)
    verdicts = []
    for name in names:
        fake = FAKES[name]()
        with scratch_folder(f"qx-first-rows-bench-{name}-") as work:
            env = program_env(work)
            fake.start(build, rows, work)
            try:
                seen = window_run(exe, env, fake)
            finally:
                fake.stop()
            ok = seen["first"] <= GOAL_MS
            verdicts.append(ok)
            print(f"{fake.name}, {rows:,} rows x 5 columns: first rows painted {seen['first']:.0f} ms after Ctrl-Enter "
                  f"(goal <= {GOAL_MS}: {'met' if ok else 'NOT MET'}); every row ready {seen['ready']:.0f} ms")
            print("  the page's steps [what, ms after Ctrl-Enter]: " + ", ".join(f"{n} {t}" for n, t in seen["marks"]))
            sys.stdout.flush()
    return 0 if all(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
