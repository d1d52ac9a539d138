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

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
shell_ms=""; ours_ms=""; line=""
for _ in 1 2 3 4 5; do
  t0=$(now_ms); sqlite3 -readonly "$db" "SELECT * FROM t" > /dev/null; t1=$(now_ms)
  t=$((t1 - t0)); if [ -z "$shell_ms" ] || [ "$t" -lt "$shell_ms" ]; then shell_ms=$t; fi
  out=$("$bin" --query "$db")
  t=$(sed -E 's/.*query_ms=([0-9]+).*/\1/' <<<"$out")
  if [ -z "$ours_ms" ] || [ "$t" -lt "$ours_ms" ]; then ours_ms=$t; line=$out; fi
done
encoded=$(sed -E 's/.*encoded_bytes=([0-9]+).*/\1/' <<<"$line")
peak_kb=$(sed -E 's/.*peak_rss_kb=([0-9]+).*/\1/' <<<"$line")
echo "sqlite3 shell (whole process): ${shell_ms} ms; ours (statement to encoded reply): ${ours_ms} ms"
awk -v s="$shell_ms" -v o="$ours_ms" -v e="$encoded" -v p="$peak_kb" 'BEGIN {
  printf "time ratio ours/shell = %.2f (goal <= 1.00)\n", o / s;
  printf "peak memory %.1f MiB = %.2f x the encoded size %.1f MiB (goal < 3)\n", p / 1024, p * 1024 / e, e / 1048576 }'
