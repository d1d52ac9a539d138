#!/usr/bin/env bash
# Every key of a 1,000,000-key Redis database listed page by page: our kv_keys path (a whole process that
# connects and asks for page after page through the command router, as the key-value page does, writing
# each JSON reply) against a plain one-process socket client sending the same `SCAN cursor COUNT 100` steps
# and writing every key, both to /dev/null. `redis-cli --scan` (COUNT 10, ten times the round trips) is
# printed for information only, and so is the same client waiting through epoll as an event loop does (our
# io context's way; a blocking read wakes sooner on this kernel). Medians of interleaved runs; wall and CPU
# time, peak memory, and two ratios with their verdicts: the whole processes, and the listing itself (first
# SCAN step to last key, timed inside each process), which leaves out what only starting differs in (loading
# our libraries, the connect). Then large values opened in the real window under Xvfb (open_values.py): the
# time from the click on the key to the value painted, for a 1 MiB Redis string, a 1 MiB Workers KV value
# and the first 200 fields of a 100,000-field Redis hash, medians of QX_BENCH_ROUNDS (5) opens each.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
. "$root/bench/lib.sh"
bin="$build/bench/kv/qx_bench_kv_keys"
reference=("$build/bench/kv/qx_bench_kv_scan_reference")
host=${QX_REDIS_HOST:?run under testing/servers.sh}
port=${QX_REDIS_PORT:?run under testing/servers.sh}
db=9
keys=1000000
count=100  # kKeysPageLimit, our page size
goal=1.0

cli=(redis-cli -h "$host" -p "$port" -n "$db")
"${cli[@]}" FLUSHDB > /dev/null
"${cli[@]}" DEBUG POPULATE "$keys" key 16 > /dev/null
[ "$("${cli[@]}" DBSIZE)" = "$keys" ] || { echo "kv: the database was not filled" >&2; exit 1; }

# Both sides must see every key.
listed=$("$bin" --count "$host" "$port" "$db" 2>&1 > /dev/null | sed -nE 's/^keys ([0-9]+) pages ([0-9]+)$/\1 \2/p')
read -r ours_keys ours_pages <<<"$listed"
ref_keys=$("${reference[@]}" "$host" "$port" "$db" "$count" 2> /dev/null | wc -l)
if [ "$ours_keys" -lt "$keys" ] || [ "$ref_keys" -lt "$keys" ]; then
  echo "kv: keys listed: ours $ours_keys, reference $ref_keys, expected $keys" >&2
  exit 1
fi

# timed_process's "WALL CPU PEAK_KB" and the "listing SECONDS" the process printed.
timed_listing() {
  local err times
  err=$(mktemp)
  times=$(timed_process "$@" 2> "$err")
  echo "$times $(sed -nE 's/^listing ([0-9.]+)$/\1/p' "$err")"
  rm -f "$err"
}

rounds=${QX_BENCH_ROUNDS:-5}
ref=() ours=() cli_runs=() polled=()
for _ in $(seq "$rounds"); do
  ref+=("$(timed_listing "${reference[@]}" "$host" "$port" "$db" "$count")")
  ours+=("$(timed_listing "$bin" "$host" "$port" "$db")")
  polled+=("$(timed_listing "${reference[@]}" --epoll "$host" "$port" "$db" "$count")")
  cli_runs+=("$(timed_process "${cli[@]}" --scan)")
done
read -r ref_s ref_cpu ref_kb ref_listing < <(medians "${ref[@]}")
read -r ours_s ours_cpu ours_kb ours_listing < <(medians "${ours[@]}")
read -r cli_s cli_cpu cli_kb < <(medians "${cli_runs[@]}")
read -r polled_s polled_cpu polled_kb polled_listing < <(medians "${polled[@]}")
echo "1,000,000 keys, medians of $rounds:" \
     "SCAN COUNT $count client ${ref_s} s wall, ${ref_cpu} s CPU, peak $((ref_kb / 1024)) MiB;" \
     "ours (kv_keys, $ours_pages pages) ${ours_s} s wall, ${ours_cpu} s CPU, peak $((ours_kb / 1024)) MiB"
echo "for information: redis-cli --scan (COUNT 10) ${cli_s} s wall, ${cli_cpu} s CPU, peak $((cli_kb / 1024)) MiB"
echo "for information: the same client waiting through epoll ${polled_s} s wall (listing ${polled_listing} s)," \
     "${polled_cpu} s CPU, peak $((polled_kb / 1024)) MiB"
echo "the listing alone: SCAN COUNT $count client ${ref_listing} s, ours ${ours_listing} s"
ratio_verdict "whole-process time ratio ours/SCAN COUNT $count client" "$ours_s" "$ref_s" "$goal"
ratio_verdict "listing time ratio ours/SCAN COUNT $count client" "$ours_listing" "$ref_listing" "$goal"
"${cli[@]}" FLUSHDB > /dev/null

opened=$("$root/testing/with-xvfb.sh" dbus-run-session -- python3 "$root/bench/kv/open_values.py" \
  "$build/shell/quarnetix" --rounds="$rounds" 2> /dev/null)
printf '%s\n' "$opened" | grep -v '^median '
while IFS=: read -r name ms; do
  case "$name" in *hash*) goal_ms=250 ;; *) goal_ms=500 ;; esac
  goal_verdict "${name#median }, click to value painted" "${ms# }" "$goal_ms" ms
done < <(printf '%s\n' "$opened" | grep '^median ')
