#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns over loopback: our client (through the same path as sql_query) side
# by side with psql -At writing to /dev/null. Needs the QX_PG_* variables of testing/servers.sh.
# Three alternating rounds; the best time of each side counts, so that a busy machine hurts both alike.
set -euo pipefail
build=${QX_BUILD_DIR:?}
rounds=${QX_BENCH_ROUNDS:-3}
sql="SELECT g, g * 2, 'row ' || g, g / 3.0, now() FROM generate_series(1, 1000000) g"

measure() {  # prints "seconds peak_kib"
  { /usr/bin/time -f '%e %M' "$@" >/dev/null; } 2>&1 | tail -n 1
}

best() {  # best "seconds peak" line of the input
  sort -n | head -n 1
}

ours=() theirs=()
for _ in $(seq "$rounds"); do
  ours+=("$(measure "$build/bench/pgsq/pgsq_select_bench" "$QX_PG_HOST" "$QX_PG_PORT" "$QX_PG_USER" "$sql")")
  theirs+=("$(measure env PGSSLMODE=disable psql -h "$QX_PG_HOST" -p "$QX_PG_PORT" -U "$QX_PG_USER" -d postgres \
    -At -c "$sql")")
done
read -r ours_s ours_kib < <(printf '%s\n' "${ours[@]}" | best)
read -r psql_s psql_kib < <(printf '%s\n' "${theirs[@]}" | best)
echo "ours: ${ours_s} s, peak ${ours_kib} KiB"
echo "psql: ${psql_s} s, peak ${psql_kib} KiB"
awk -v a="$ours_s" -v b="$psql_s" 'BEGIN { printf "time ratio ours/psql: %.2f (goal: <= 1.00)\n", a / b }'
