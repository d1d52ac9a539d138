#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns (integer, real, two texts, blob) from a SQLite file through the Kestrune
# test server over loopback: qx-invoke connecting (handshake included) and writing the sql_query reply raw,
# against the sqlite3 shell reading the same file to /dev/null. The server runs the statement and encodes
# every row inside our time. Medians of interleaved runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
db="$work/bench.db"
sqlite3 "$db" "CREATE TABLE t (i INTEGER, r REAL, s TEXT, u TEXT, b BLOB);
  WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000)
  INSERT INTO t SELECT x, x * 0.25, printf('row %08d text', x), 'note ' || (x % 97), randomblob(16) FROM c;"
"$build/kestrune/kestrune-test-server" --password bench > "$work/port" &
pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
. "$root/bench/lib.sh"
invoke_lines "{\"type\":\"Kestrune\",\"options\":{\"host\":\"127.0.0.1\",\"port\":$port,\"path\":\"$db\",\"password\":\"bench\",\"readonly\":true,\"initial\":null,\"proxy\":null}}" \
  "SELECT * FROM t" > "$work/commands"
ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
compare_processes "sqlite3 -batch" 1.5 "$work/reply.bin" sqlite3 -batch -noheader "$db" "SELECT * FROM t" -- "${ours_cmd[@]}"
