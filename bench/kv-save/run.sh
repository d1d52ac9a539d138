#!/usr/bin/env bash
# A checked Redis save (kv_set with the digest of the value as opened, so that the key is written only while
# it still holds that value) against the same save unchecked, for a 100,000-item list and a 100,000-field
# hash: whole processes (connect, one kv_set through the command router) saving the same value over itself,
# medians of interleaved runs with the order of the two turned round every round. Prints wall time, the
# save's own time (timed inside each process), CPU time and peak memory, and the ratios checked/unchecked of
# the save's time and of peak memory against their goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
. "$root/bench/lib.sh"
bin="$build/bench/kv-save/qx_bench_kv_set"
host=${QX_REDIS_HOST:?run under testing/servers.sh}
port=${QX_REDIS_PORT:?run under testing/servers.sh}
db=15  # its own keys only: the test run uses this database too
count=100000
goal=1.2
rounds=${QX_BENCH_ROUNDS:-7}
cli=(redis-cli -h "$host" -p "$port" -n "$db")

# timed_process's "WALL CPU PEAK_KB" and the "save SECONDS" the process printed; a save that failed (a
# refused check among them) ends the bench.
timed_save() {
  local err times
  err=$(mktemp)
  times=$(timed_process "$@" 2> "$err")
  if ! grep -q '^save ' "$err" || grep -q '^failed' "$err"; then
    echo "kv-save: $* failed: $(cat "$err")" >&2
    rm -f "$err"
    exit 1
  fi
  echo "$times $(sed -nE 's/^save ([0-9.]+)$/\1/p' "$err")"
  rm -f "$err"
}

"${cli[@]}" DEL bench:list bench:hash > /dev/null
for type in list hash; do
  key="bench:$type"
  plain=("$bin" plain "$host" "$port" "$db" "$key" "$type" "$count")
  "${plain[@]}" 2> /dev/null
  digest=$("$bin" digest "$host" "$port" "$db" "$key")
  checked=("$bin" checked "$host" "$port" "$db" "$key" "$type" "$count" "$digest")
  unchecked_runs=() checked_runs=()
  for round in $(seq "$rounds"); do
    if ((round % 2)); then
      unchecked_runs+=("$(timed_save "${plain[@]}")")
      checked_runs+=("$(timed_save "${checked[@]}")")
    else
      checked_runs+=("$(timed_save "${checked[@]}")")
      unchecked_runs+=("$(timed_save "${plain[@]}")")
    fi
  done
  # Saved over itself every time: the value is still the one opened.
  [ "$("$bin" digest "$host" "$port" "$db" "$key")" = "$digest" ] || { echo "kv-save: $key changed" >&2; exit 1; }
  read -r u_s u_cpu u_kb u_save < <(medians "${unchecked_runs[@]}")
  read -r c_s c_cpu c_kb c_save < <(medians "${checked_runs[@]}")
  echo "$count-item $type, medians of $rounds:" \
       "unchecked ${u_s} s wall (save ${u_save} s), ${u_cpu} s CPU, peak $((u_kb / 1024)) MiB;" \
       "checked ${c_s} s wall (save ${c_save} s), ${c_cpu} s CPU, peak $((c_kb / 1024)) MiB"
  ratio_verdict "$type save time ratio checked/unchecked" "$c_save" "$u_save" "$goal"
  ratio_verdict "$type whole-process time ratio checked/unchecked" "$c_s" "$u_s" "$goal"
  ratio_verdict "$type peak memory ratio checked/unchecked" "$c_kb" "$u_kb" "$goal"
done
"${cli[@]}" DEL bench:list bench:hash > /dev/null
