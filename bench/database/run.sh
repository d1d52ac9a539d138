#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 4 columns from a SQLite file: our sql_query reply path against the sqlite3
# shell writing the same rows to /dev/null. Best of three runs each.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
bin="$build/bench/database/qx_bench_sqlite_query"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/bench.db"
"$bin" --create "$db"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
best_shell=""
for _ in 1 2 3; do
  t0=$(now_ms); sqlite3 -readonly "$db" "SELECT * FROM t" > /dev/null; t1=$(now_ms)
  t=$((t1 - t0)); [ -z "$best_shell" ] || [ "$t" -lt "$best_shell" ] && best_shell=$t
done
best_ours=""; line=""
for _ in 1 2 3; do
  t0=$(now_ms); out=$("$bin" --query "$db"); t1=$(now_ms)
  t=$((t1 - t0)); if [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ]; then best_ours=$t; line=$out; fi
done
encoded=$(sed -E 's/.*encoded_bytes=([0-9]+).*/\1/' <<<"$line")
peak_kb=$(sed -E 's/.*peak_rss_kb=([0-9]+).*/\1/' <<<"$line")
echo "sqlite3 shell: ${best_shell} ms; ours (process, incl. open): ${best_ours} ms; $line"
awk -v s="$best_shell" -v o="$best_ours" -v e="$encoded" -v p="$peak_kb" 'BEGIN {
  printf "time ratio ours/shell = %.2f (goal <= 1.00)\n", o / s;
  printf "peak memory = %.1f MiB = %.2f x encoded size %.1f MiB (goal < 3)\n", p / 1024, p * 1024 / e, e / 1048576 }'
