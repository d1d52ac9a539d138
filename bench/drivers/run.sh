#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns through the driver libraries, whole process against whole process:
# qx-invoke connecting (drivers copied from the build's origin tree into a fresh folder) and writing the
# sql_query reply raw, against the SQLCipher shell (Debian's 3.4.1, on a file made for it with
# cipher_compatibility 3) and against a small program that reads every cell through the same libduckdb.so.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib.sh"
export XDG_DATA_HOME="$work/xdg"
fill="WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000)
  INSERT INTO t SELECT x, x * 0.25, printf('row %08d text', x), 'note ' || (x % 97), hex(randomblob(8)) FROM c;"
# The reply is written to reply.bin once, for its size; the timed runs write it to /dev/null, as the
# references' output goes there.
ours() {
  invoke_lines "$1" "SELECT * FROM t" > "$work/commands"
  ours_cmd=(bash -c "\"\$0\" --data \"\$1\" --raw \"\$2\" < \"\$3\"" "$build/tools/qx-invoke" "$work/data" /dev/null
            "$work/commands")
  "$build/tools/qx-invoke" --data "$work/data" --raw "$work/reply.bin" < "$work/commands" > /dev/null
}

if command -v sqlcipher > /dev/null; then
  db="$work/cipher.db"
  sqlcipher "$db" "PRAGMA key = 'bench key'; CREATE TABLE t (i INTEGER, r REAL, s TEXT, u TEXT, h TEXT); $fill" > /dev/null
  ours "{\"type\":\"SQLCipher\",\"options\":{\"path\":\"$db\",\"readonly\":true,\"key\":\"bench key\",\"initial\":null}}"
  printf "PRAGMA key = 'bench key';\nSELECT * FROM t;\n" > "$work/cipher.sql"
  compare_processes "sqlcipher 3.4.1 -list" 1.0 "$work/reply.bin" sh -c "sqlcipher -list '$db' < '$work/cipher.sql'" -- "${ours_cmd[@]}"
else
  echo "sqlcipher: the sqlcipher shell is not installed (scripts/packages.txt); skipped"
fi

duck="$work/bench.duckdb"
ours "{\"type\":\"DuckDB\",\"options\":{\"path\":\"$duck\",\"readonly\":false,\"initial\":\"CREATE TABLE t AS SELECT range AS i, range * 0.25 AS r, printf('row %08d text', range) AS s, 'note ' || (range % 97) AS u, md5(range::TEXT)[1:16] AS h FROM range(1000000)\"}}"
ours "{\"type\":\"DuckDB\",\"options\":{\"path\":\"$duck\",\"readonly\":true,\"initial\":null}}"
compare_processes "libduckdb reader" 1.0 "$work/reply.bin" "$build/bench/drivers/qx_bench_duckdb_read" "$duck" "SELECT * FROM t" -- "${ours_cmd[@]}"
