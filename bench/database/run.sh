#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 4 columns (integer, real, text, blob) from a SQLite file: the sql_query reply
# path (statement to encoded bytes) against the sqlite3 shell printing the same rows to /dev/null.
# Best of five runs each; each of ours is a fresh process, as the shell is.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
bin="$build/bench/database/qx_bench_sqlite_query"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/bench.db"
"$bin" --create "$db"

. "$root/bench/lib.sh"
compare_reply "sqlite3 shell" shell " (goal < 3)" sqlite3 -readonly "$db" "SELECT * FROM t" -- "$bin" --query "$db"
