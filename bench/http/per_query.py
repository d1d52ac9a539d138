"""Per-query time of each HTTP road in one long-lived process, against curl fetching the same replies.

Our side is qx-invoke connecting once and running the same sql_query N times over its connection (the reply
written raw to /dev/null); curl's side fetches the same reply N times on one kept-alive connection (Trino: the
100 pages of each query). Process start, the connect and the first query are taken out: each side runs once
with 1 + N queries and once with 1, and a query costs the difference over N. Rounds alternate which side goes
first; the figures are medians over the rounds, with each side's peak memory of the longer run.

Usage: per_query.py BUILD_DIR [--rows R] [--queries N] [--rounds K] [--roads a,b,...] [--before OTHER_BUILD_DIR]
Roads: clickhouse clickhouse_int trino databend databend_int wae r2sql turso rqlite d1 (all by default; _int:
5 Int64 columns). A table of every road's ratios, wall and CPU, ends the run. With --before, another build's
qx-invoke is a third side, in the same rounds (the order of all sides rotated each round).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SQL = "SELECT * FROM bench"
SQL_INT = "SELECT * FROM bench_int"  # the fake's 5 Int64 columns (ClickHouse, Databend)
BEARER = "Authorization: Bearer secret-token"
JSON = "Content-Type: application/json"
TRINO_PAGES = 100


def roads(origin, port):
    """Name -> (connection config, one query's curl arguments)."""

    def http(kind, extra=""):
        return (f'{{"type":"{kind}","options":{{"protocol":"http","host":"127.0.0.1","port":{port},{extra}'
                f'"readonly":false}}}}')

    trino_pages = ["-H", "X-Trino-User: bench", "--data-binary", SQL, f"{origin}/v1/statement"]
    for p in range(1, TRINO_PAGES):
        trino_pages += ["--next", "-s", "-o", "/dev/null", "-H", "X-Trino-User: bench",
                        f"{origin}/v1/statement/q1/{p}"]
    return {
        "clickhouse": ("ClickHouse",
                       http("ClickHouse", '"user":"default","password":"","database":"default",'),
                       ["--data-binary", SQL, f"{origin}/?default_format=JSONCompactStrings"]),
        "clickhouse_int": ("ClickHouse, 5 x Int64",
                           http("ClickHouse", '"user":"default","password":"","database":"default",'),
                           ["--data-binary", SQL_INT, f"{origin}/?default_format=JSONCompactStrings"], SQL_INT),
        "trino": ("Trino (100 pages)",
                  http("Trino", '"user":"bench","auth":{"type":"none"},"catalog":"memory","schema":"default",'
                                '"allow_invalid_certs":false,'),
                  trino_pages),
        "databend": ("Databend",
                     http("Databend", '"user":"root","password":"","database":"default",'),
                     ["-u", "root:", "-H", JSON, "--data",
                      f'{{"sql":"{SQL}","string_fields":true,"pagination":{{"wait_time_secs":10}}}}',
                      f"{origin}/v1/query"]),
        "databend_int": ("Databend, 5 x Int64",
                         http("Databend", '"user":"root","password":"","database":"default",'),
                         ["-u", "root:", "-H", JSON, "--data",
                          f'{{"sql":"{SQL_INT}","string_fields":true,"pagination":{{"wait_time_secs":10}}}}',
                          f"{origin}/v1/query"], SQL_INT),
        "wae": ("Workers Analytics Engine",
                '{"type":"Workers Analytics Engine","options":{"account_id":"acc","api_token":"secret-token",'
                '"readonly":true}}',
                ["-H", BEARER, "--data", SQL, f"{origin}/client/v4/accounts/acc/analytics_engine/sql"]),
        "r2sql": ("R2 SQL",
                  '{"type":"R2 SQL","options":{"account_id":"acc","bucket_name":"bucket",'
                  '"api_token":"secret-token","readonly":true}}',
                  ["-H", BEARER, "-H", JSON, "--data", f'{{"query":"{SQL}"}}',
                   f"{origin}/api/v1/accounts/acc/r2-sql/query/bucket"]),
        "turso": ("remote Turso",
                  f'{{"type":"Turso","options":{{"database":{{"type":"remote","options":{{"url":"{origin}",'
                  f'"token":"secret-token"}}}},"readonly":true,"initial":null}}}}',
                  ["-H", BEARER, "-H", JSON, "--data",
                   f'{{"requests":[{{"type":"execute","stmt":{{"sql":"{SQL}"}}}},{{"type":"close"}}]}}',
                   f"{origin}/v2/pipeline"]),
        "rqlite": ("rqlite",
                   f'{{"type":"Rqlite","options":{{"https":false,"host":"127.0.0.1","port":{port},"user":null,'
                   f'"password":null,"allow_invalid_certs":false,"readonly":true,"proxy":null}}}}',
                   ["-H", JSON, "--data", f'["{SQL}"]', f"{origin}/db/request?blob_array&timings"]),
        "d1": ("Cloudflare D1",
               f'{{"type":"Cloudflare D1","options":{{"account_id":"acc","database_id":"db",'
               f'"api_token":"secret-token","api_origin":"{origin}","readonly":true}}}}',
               ["-H", BEARER, "-H", JSON, "--data", f'{{"sql":"{SQL}"}}',
                f"{origin}/client/v4/accounts/acc/d1/database/db/raw"]),
    }


def run(argv, stdin_path=None):
    """Wall seconds, CPU seconds (user + system) and peak KiB of one whole process, its output to /dev/null."""
    with open(stdin_path or os.devnull, "rb") as stdin:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def curl_argv(one_query, queries):
    argv = ["curl", "-s", "-o", "/dev/null"] + one_query
    for _ in range(queries - 1):
        argv += ["--next", "-s", "-o", "/dev/null"] + one_query
    return argv


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rows", type=int, default=200000)
    parser.add_argument("--queries", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--roads", default="clickhouse,clickhouse_int,trino,databend,databend_int,wae,r2sql,turso,rqlite,d1")
    parser.add_argument("--before")
    args = parser.parse_args()
    invoke = os.path.join(args.build, "tools/qx-invoke")  # checks the road once
    fake = os.path.join(args.build, "bench/http/qx-bench-http-fake")
    n = args.queries
    with tempfile.TemporaryDirectory() as work, \
            subprocess.Popen([fake, str(args.rows)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True) as server:
        port = server.stdout.readline().split()[0]
        origin = f"http://127.0.0.1:{port}"
        os.environ["QX_CLOUDFLARE_API_ORIGIN"] = origin  # the Cloudflare services' fake
        print(f"{args.rows} rows x 5 columns per reply; a query's cost = (time of 1+{n} queries - time of 1) / {n}"
              f" (wall, and CPU in brackets); medians of {args.rounds} rounds, the sides' order alternated")
        all_roads = roads(origin, port)
        table = []
        for key in args.roads.split(","):
            name, config, one_query, *sql = all_roads[key] + (SQL,)
            commands = {}
            for count in (1, 1 + n):
                path = os.path.join(work, f"{key}-{count}.commands")
                with open(path, "w") as f:
                    f.write(f'connect {{"config":{config}}}\n')
                    f.write(f'sql_query {{"sql":"{sql[0]}"}}\n' * count)
                commands[count] = path
            check = subprocess.run([invoke, "--data", os.path.join(work, "data"), "--raw", "/dev/null"],
                                   stdin=open(commands[1]), capture_output=True, text=True)
            if check.returncode != 0 or "\nbytes " not in check.stdout:
                sys.exit(f"{name}: qx-invoke failed: {check.stdout}{check.stderr}")
            def invoking(build):
                program = os.path.join(build, "tools/qx-invoke")
                return lambda count: run([program, "--data", os.path.join(work, "data"), "--raw", "/dev/null"],
                                         commands[count])

            sides = [("curl", lambda count: run(curl_argv(one_query, count))), ("ours", invoking(args.build))]
            if args.before:
                sides.append(("before", invoking(args.before)))
            per_query = {side: [] for side, _ in sides}
            cpu = {side: [] for side, _ in sides}
            peaks = {side: 0 for side, _ in sides}
            for round_ in range(args.rounds):
                shift = round_ % len(sides)
                for side, go in sides[shift:] + sides[:shift]:
                    long_s, long_cpu, peak = go(1 + n)
                    short_s, short_cpu, _ = go(1)
                    per_query[side].append((long_s - short_s) / n)
                    cpu[side].append((long_cpu - short_cpu) / n)
                    peaks[side] = max(peaks[side], peak)
            ms = {side: statistics.median(values) * 1000 for side, values in per_query.items()}
            cpu_ms = {side: statistics.median(values) * 1000 for side, values in cpu.items()}
            ratio = ms["ours"] / ms["curl"] if ms["curl"] > 0 else float("inf")
            cpu_ratio = cpu_ms["ours"] / cpu_ms["curl"] if cpu_ms["curl"] > 0 else float("inf")
            table.append((name, ratio, cpu_ratio, peaks["ours"] / 1024,
                          (ms["before"] / ms["curl"], cpu_ms["before"] / cpu_ms["curl"])
                          if args.before and ms["curl"] > 0 and cpu_ms["curl"] > 0 else None))
            line = (f"{name}: curl {ms['curl']:.1f} ms/query (CPU {cpu_ms['curl']:.1f}, peak "
                    f"{peaks['curl'] / 1024:.0f} MiB), ours {ms['ours']:.1f} ms/query (CPU {cpu_ms['ours']:.1f}, peak "
                    f"{peaks['ours'] / 1024:.0f} MiB); "
                    f"ratio ours/curl = {ratio:.2f} (goal <= 3): {'met' if ratio <= 3 else 'NOT MET'}")
            if args.before:
                line += (f"; before {ms['before']:.1f} ms/query (CPU {cpu_ms['before']:.1f}, "
                         f"peak {peaks['before'] / 1024:.0f} MiB), "
                         f"ratio {ms['before'] / ms['curl']:.2f}")
            print(line, flush=True)
        print(f"\n| road | ours / curl, wall | CPU | peak MiB |{' before / curl, wall | CPU |' if args.before else ''}")
        for name, ratio, cpu_ratio, peak, before in table:
            print(f"| {name} | {ratio:.2f} | {cpu_ratio:.2f} | {peak:.0f} |" +
                  (f" {before[0]:.2f} | {before[1]:.2f} |" if before is not None else ""))
        print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        server.stdin.close()


main()
