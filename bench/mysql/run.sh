#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns (int, bigint, double, varchar, datetime) from the test MariaDB over
# loopback: the sql_query reply path (statement to encoded bytes) against `mariadb -N -B -e` printing the same
# rows to /dev/null. Best of five runs each; each of ours is a fresh process, as the client is.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
bin="$build/bench/mysql/qx_bench_mysql_query"
"$bin" --create

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
client=(mariadb --no-defaults -h "$QX_MARIADB_HOST" -P "$QX_MARIADB_PORT" -u "$QX_MARIADB_USER" \
  "-p$QX_MARIADB_PASSWORD" -N -B -e "SELECT * FROM qx_bench.t")
client_ms=""; ours_ms=""; line=""
for _ in 1 2 3 4 5; do
  t0=$(now_ms); "${client[@]}" > /dev/null; t1=$(now_ms)
  t=$((t1 - t0)); if [ -z "$client_ms" ] || [ "$t" -lt "$client_ms" ]; then client_ms=$t; fi
  out=$("$bin" --query)
  t=$(sed -E 's/.*query_ms=([0-9]+).*/\1/' <<<"$out")
  if [ -z "$ours_ms" ] || [ "$t" -lt "$ours_ms" ]; then ours_ms=$t; line=$out; fi
done
encoded=$(sed -E 's/.*encoded_bytes=([0-9]+).*/\1/' <<<"$line")
peak_kb=$(sed -E 's/.*peak_rss_kb=([0-9]+).*/\1/' <<<"$line")
echo "mariadb client (whole process): ${client_ms} ms; ours (statement to encoded reply): ${ours_ms} ms"
awk -v s="$client_ms" -v o="$ours_ms" -v e="$encoded" -v p="$peak_kb" 'BEGIN {
  printf "time ratio ours/client = %.2f (goal <= 1.00)\n", o / s;
  printf "peak memory %.1f MiB = %.2f x the encoded size %.1f MiB\n", p / 1024, p * 1024 / e, e / 1048576 }'
