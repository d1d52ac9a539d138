#!/usr/bin/env bash
# Every key of a 1,000,000-key Redis database listed page by page: our kv_keys path (a whole process that
# connects and asks for page after page through the command router, as the key-value page does, writing
# each JSON reply) against `redis-cli --scan` (a whole process writing the keys), both to /dev/null.
# Medians of interleaved runs; the ratio and each side's peak memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
bin="$build/bench/kv/qx_bench_kv_keys"
host=${QX_REDIS_HOST:?run under testing/servers.sh}
port=${QX_REDIS_PORT:?run under testing/servers.sh}
db=9
keys=1000000
goal=3

cli=(redis-cli -h "$host" -p "$port" -n "$db")
"${cli[@]}" FLUSHDB > /dev/null
"${cli[@]}" DEBUG POPULATE "$keys" key 16 > /dev/null
[ "$("${cli[@]}" DBSIZE)" = "$keys" ] || { echo "kv: the database was not filled" >&2; exit 1; }

# Both sides must see every key.
listed=$("$bin" --count "$host" "$port" "$db" 2>&1 > /dev/null | sed -nE 's/^keys ([0-9]+) pages ([0-9]+)$/\1 \2/p')
read -r ours_keys ours_pages <<<"$listed"
ref_keys=$("${cli[@]}" --scan | wc -l)
if [ "$ours_keys" -lt "$keys" ] || [ "$ref_keys" -lt "$keys" ]; then
  echo "kv: keys listed: ours $ours_keys, redis-cli $ref_keys, expected $keys" >&2
  exit 1
fi

times=$(mktemp)
trap 'rm -f "$times"' EXIT
timed() { /usr/bin/time -o "$times" -f '%e %M' "$@" > /dev/null 2>&1; cat "$times"; }
rounds=${QX_BENCH_ROUNDS:-5}
ref=() ours=()
for _ in $(seq "$rounds"); do
  ref+=("$(timed "${cli[@]}" --scan)")
  ours+=("$(timed "$bin" "$host" "$port" "$db")")
done
median() { sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }
read -r ref_s ref_kb < <(printf '%s\n' "${ref[@]}" | median)
read -r ours_s ours_kb < <(printf '%s\n' "${ours[@]}" | median)
echo "1,000,000 keys: redis-cli --scan ${ref_s} s, peak $((ref_kb / 1024)) MiB;" \
     "ours (kv_keys, $ours_pages pages) ${ours_s} s, peak $((ours_kb / 1024)) MiB (medians of $rounds)"
awk -v r="$ref_s" -v o="$ours_s" -v goal="$goal" 'BEGIN {
  printf "speed ratio redis-cli/ours = %.2f (goal >= %s)\n", r / o, goal }'
"${cli[@]}" FLUSHDB > /dev/null
