#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns through the driver libraries, whole process against whole process:
# qx-invoke connecting (drivers copied from the build's origin tree into a fresh folder) and writing the
# sql_query reply raw, against the SQLCipher shell (Debian's 3.4.1, on a file made for it with
# cipher_compatibility 3) and against a small program that reads every cell through the same libduckdb.so:
# a fresh process with one query, and the steady state of later queries in one process, apart.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib.sh"
export XDG_DATA_HOME="$work/xdg"
fill="WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000)
  INSERT INTO t SELECT x, x * 0.25, printf('row %08d text', x), 'note ' || (x % 97), hex(randomblob(8)) FROM c;"
ours() {
  invoke_lines "$1" "SELECT * FROM t" > "$work/commands"
  ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
}

if command -v sqlcipher > /dev/null; then
  db="$work/cipher.db"
  sqlcipher "$db" "PRAGMA key = 'bench key'; CREATE TABLE t (i INTEGER, r REAL, s TEXT, u TEXT, h TEXT); $fill" > /dev/null
  ours "{\"type\":\"SQLCipher\",\"options\":{\"path\":\"$db\",\"readonly\":true,\"key\":\"bench key\",\"initial\":null}}"
  printf "PRAGMA key = 'bench key';\nSELECT * FROM t;\n" > "$work/cipher.sql"
  compare_processes "sqlcipher 3.4.1 -list" 1.0 "$work/reply.bin" --stdin "$work/cipher.sql" sqlcipher -list "$db" -- "${ours_cmd[@]}"
else
  echo "sqlcipher: the sqlcipher shell is not installed (scripts/packages.txt); skipped"
fi

duck="$work/bench.duckdb"
ours "{\"type\":\"DuckDB\",\"options\":{\"path\":\"$duck\",\"readonly\":false,\"initial\":\"CREATE TABLE t AS SELECT range AS i, range * 0.25 AS r, printf('row %08d text', range) AS s, 'note ' || (range % 97) AS u, md5(range::TEXT)[1:16] AS h FROM range(1000000)\"}}"
duck_config="{\"type\":\"DuckDB\",\"options\":{\"path\":\"$duck\",\"readonly\":true,\"initial\":null}}"
ours "$duck_config"
compare_processes "libduckdb reader" 1.0 "$work/reply.bin" "$build/bench/drivers/qx_bench_duckdb_read" "$duck" "SELECT * FROM t" -- "${ours_cmd[@]}"

# Steady state: one process running the query once and one running it three times, on each side; the
# difference over two is what a query costs once the engine is loaded and warm.
{ invoke_lines "$duck_config" "SELECT * FROM t"; printf 'sql_query {"sql":"SELECT * FROM t"}\n%.0s' 1 2; } > "$work/commands3"
ours3=(--stdin "$work/commands3" "$build/tools/qx-invoke" --data "$work/data" --raw /dev/null)
reader=("$build/bench/drivers/qx_bench_duckdb_read" "$duck" "SELECT * FROM t")
rounds=${QX_BENCH_ROUNDS:-5}
steady=()
for _ in $(seq "$rounds"); do
  r1=$(timed_process "${reader[@]}" 1); r3=$(timed_process "${reader[@]}" 3)
  o1=$(timed_process "${ours_cmd[@]}"); o3=$(timed_process "${ours3[@]}")
  steady+=("$(awk -v a="$r1" -v b="$r3" -v c="$o1" -v d="$o3" 'BEGIN {
    split(a, r1, " "); split(b, r3, " "); split(c, o1, " "); split(d, o3, " ")
    printf "%.3f %.3f %.3f %.3f", (r3[1] - r1[1]) / 2, (r3[2] - r1[2]) / 2, (o3[1] - o1[1]) / 2, (o3[2] - o1[2]) / 2 }')")
done
read -r ref_wall ref_cpu ours_wall ours_cpu < <(for column in 1 2 3 4; do
  printf '%s\n' "${steady[@]}" | awk -v c="$column" '{ print $c }' | sort -g | awk '{ a[NR] = $0 } END { printf "%s ", a[int((NR + 1) / 2)] }'
done; echo)
echo "libduckdb reader, steady state (a 2nd and 3rd query in one process, per query): ${ref_wall} s wall, ${ref_cpu} s CPU;" \
     "ours: ${ours_wall} s wall, ${ours_cpu} s CPU (medians of $rounds)"
ratio_verdict "steady-state time ratio ours/libduckdb reader" "$ours_wall" "$ref_wall" 1.0
