#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns (integer, real, two texts, blob) from a SQLite file, whole process
# against whole process: qx-invoke connecting and writing the sql_query reply raw, against the sqlite3 shell
# printing the same rows in its list mode. Medians of interleaved runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/bench.db"
sqlite3 "$db" "CREATE TABLE t (i INTEGER, r REAL, s TEXT, u TEXT, b BLOB);
  WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000)
  INSERT INTO t SELECT x, x * 0.25, printf('row %08d text', x), 'note ' || (x % 97), randomblob(16) FROM c;"
. "$root/bench/lib.sh"
invoke_lines "{\"type\":\"SQLite\",\"options\":{\"path\":\"$db\",\"readonly\":true,\"initial\":null}}" \
  "SELECT * FROM t" > "$work/commands"
ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
compare_processes "sqlite3 -list" 0.8 "$work/reply.bin" sqlite3 -readonly -list "$db" "SELECT * FROM t" -- "${ours_cmd[@]}"
