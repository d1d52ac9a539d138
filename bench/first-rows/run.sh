#!/usr/bin/env bash
# The first rows of a 10,000,000-row x 5-column result in the real program's database window under Xvfb, on
# engines played by fakes on loopback: ClickHouse, Trino and rqlite (bench/http's fake), SQL Server
# (qx-fake-tds) and Databricks (the fake warehouse). Per engine, the time from Ctrl-Enter to the first rows
# painted, beside the time every row was ready (the statement's whole time: when a result reached the window
# before its first rows were sent ahead). QX_BENCH_ROWS sets the rows, arguments choose the engines.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${QX_BUILD_DIR:-$here/../../build}
"$here/../../testing/with-xvfb.sh" dbus-run-session -- python3 "$here/first_rows_bench.py" "$build" \
  "--rows=${QX_BENCH_ROWS:-10000000}" "$@"
