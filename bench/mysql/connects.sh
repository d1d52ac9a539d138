#!/usr/bin/env bash
# 200 x (connect, SELECT 1, close) to the test MariaDB over loopback, whole process against whole process:
#  - the app's way (qx-invoke: connect, sql_query, close, through the command router, the connection store
#    and db/mysql's threads) against the `mariadb` client reconnecting with its `connect` command (goal 1.5 x);
#  - mysql/'s open_connection alone, its connect deadline included, against the same calls made on the
#    MariaDB library directly (connects.cpp; goal 1.1 x).
# Medians of 7 interleaved runs (wall time to the tenth of a millisecond), the order alternated; the ratio and
# the voluntary context switches per connect (all threads of the process: each one is a wait for the server or a
# hand-off between threads).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
bench=$build/bench/mysql/mysql_connects_bench
invoke=$build/tools/qx-invoke
count=200
rounds=${QX_BENCH_ROUNDS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib.sh"

config="{\"type\":\"MariaDB\",\"options\":{\"host\":\"$QX_MARIADB_HOST\",\"port\":$QX_MARIADB_PORT,\"user\":\"$QX_MARIADB_USER\",\"password\":\"$QX_MARIADB_PASSWORD\"}}"
for _ in $(seq "$count"); do
  printf 'connect\nSELECT 1;\n' >> "$work/client.sql"
  printf 'connect {"config":%s}\nsql_query {"sql":"SELECT 1"}\nclose {}\n' "$config" >> "$work/invoke"
done
client=(mariadb --no-defaults -N -B -h "$QX_MARIADB_HOST" -P "$QX_MARIADB_PORT" -u "$QX_MARIADB_USER"
  "-p$QX_MARIADB_PASSWORD")
# The client connects once more at its start.
[ "$("${client[@]}" < "$work/client.sql" | grep -c '^1$')" = "$count" ] || { echo "mariadb failed" >&2; exit 1; }
out=$("$invoke" --data "$work/data" --raw /dev/null < "$work/invoke")
[ "$(grep -c '^bytes ' <<<"$out")" = "$count" ] || { echo "qx-invoke failed: $(grep -m1 '^err' <<<"$out")" >&2; exit 1; }

# Appends "WALL VOLUNTARY_SWITCHES" of one run of COMMAND (input from FILE, "-" for none) to TIMES.
# Usage: switches TIMES FILE COMMAND...
switches() {
  local times=$1 input=$2
  shift 2
  [ "$input" = - ] && input=/dev/null
  # The wall time by the clock's nanoseconds: time's own %e has 10 ms steps, a sixth of the client's run.
  local one start end; one=$(mktemp)
  start=$(date +%s%N)
  /usr/bin/time -o "$one" -f '%w' "$@" < "$input" > /dev/null
  end=$(date +%s%N)
  echo "$(awk -v d=$((end - start)) 'BEGIN { printf "%.4f", d / 1e9 }') $(tail -n 1 "$one")" >> "$times"
  rm -f "$one"
}

# Usage: compare NAME GOAL REFERENCE_INPUT REFERENCE... -- OURS_INPUT OURS...
compare() {
  local name=$1 goal=$2 ref_in=$3
  shift 3
  local reference=()
  while [ "$1" != -- ]; do reference+=("$1"); shift; done
  shift
  local ours_in=$1
  shift
  rm -f "$work/ref" "$work/ours"
  local round
  for round in $(seq "$rounds"); do
    if ((round % 2)); then
      switches "$work/ref" "$ref_in" "${reference[@]}"
      switches "$work/ours" "$ours_in" "$@"
    else
      switches "$work/ours" "$ours_in" "$@"
      switches "$work/ref" "$ref_in" "${reference[@]}"
    fi
  done
  local ref=() ours=() ref_s ref_w ours_s ours_w
  mapfile -t ref < "$work/ref"
  mapfile -t ours < "$work/ours"
  read -r ref_s ref_w < <(medians "${ref[@]}")
  read -r ours_s ours_w < <(medians "${ours[@]}")
  awk -v n="$name" -v rs="$ref_s" -v rw="$ref_w" -v os="$ours_s" -v ow="$ours_w" -v c="$count" -v k="$rounds" 'BEGIN {
    printf "%s: %s s wall, %.1f context switches per connect; ours: %s s wall, %.1f per connect (medians of %d)\n",
      n, rs, rw / c, os, ow / c, k }'
  ratio_verdict "time ratio ours/$name" "$ours_s" "$ref_s" "$goal"
}

compare "the mariadb client" 1.5 "$work/client.sql" "${client[@]}" -- "$work/invoke" "$invoke" --data "$work/data" --raw /dev/null
compare "the library alone" 1.1 - "$bench" library "$count" -- - "$bench" ours "$count"
