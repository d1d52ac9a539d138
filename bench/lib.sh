# Sourced by bench/*/run.sh.

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Runs REFERENCE and OURS, each a whole process writing its output to /dev/null, ROUNDS times (default 5),
# alternating so that a busy machine hurts both alike; prints each side's median wall time, CPU time (user +
# system) and peak memory, the wall time ratio ours/reference against GOAL with its verdict, and our peak
# memory against the encoded reply (the size of RAW, the file our side wrote once with qx-invoke --raw).
# Usage: compare_processes NAME GOAL RAW REFERENCE... -- OURS...
compare_processes() {
  local name=$1 goal=$2 raw=$3
  shift 3
  local reference=()
  while [ "$1" != -- ]; do reference+=("$1"); shift; done
  shift
  local rounds=${QX_BENCH_ROUNDS:-5} ref=() ours=()
  for _ in $(seq "$rounds"); do
    ref+=("$(timed_process "${reference[@]}")")
    ours+=("$(timed_process "$@")")
  done
  local ref_s ref_cpu ref_kb ours_s ours_cpu ours_kb
  read -r ref_s ref_cpu ref_kb < <(medians "${ref[@]}")
  read -r ours_s ours_cpu ours_kb < <(medians "${ours[@]}")
  local encoded; encoded=$(stat -c %s "$raw")
  echo "$name: ${ref_s} s wall, ${ref_cpu} s CPU, peak $((ref_kb / 1024)) MiB;" \
       "ours (qx-invoke --raw): ${ours_s} s wall, ${ours_cpu} s CPU, peak $((ours_kb / 1024)) MiB (medians of $rounds)"
  ratio_verdict "time ratio ours/$name" "$ours_s" "$ref_s" "$goal"
  awk -v k="$ours_kb" -v e="$encoded" 'BEGIN {
    printf "peak memory = %.2f x the encoded reply of %.1f MiB (goal <= 1.3)\n", k * 1024 / e, e / 1048576 }'
}

# Runs a command with its output in /dev/null; prints "WALL CPU PEAK_KB" (seconds, seconds, KiB).
timed_process() {
  local times; times=$(mktemp)
  /usr/bin/time -o "$times" -f '%e %U %S %M' "$@" > /dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$times"
  rm -f "$times"
}

# The median of each column of "WALL CPU PEAK_KB" lines, taken apart.
medians() {
  local column
  for column in 1 2 3; do
    printf '%s\n' "$@" | awk -v c="$column" '{ print $c }' | sort -g |
      awk '{ a[NR] = $0 } END { printf "%s ", a[int((NR + 1) / 2)] }'
  done
  echo
}

# Prints "LABEL = OURS/REFERENCE (goal <= GOAL): met" or "... not met".
ratio_verdict() {
  awk -v label="$1" -v o="$2" -v r="$3" -v goal="$4" 'BEGIN {
    ratio = r > 0 ? o / r : 0
    printf "%s = %.2f (goal <= %s): %s\n", label, ratio, goal, ratio <= goal ? "met" : "NOT MET" }'
}

# The command our side is timed with: qx-invoke reading COMMANDS and writing the reply raw to /dev/null,
# after one run that writes it to RAW for its size. Sets the array ours_cmd.
# Usage: ours_invoke COMMANDS RAW DATA_DIR
ours_invoke() {
  local invoke=${build:?}/tools/qx-invoke
  local out; out=$("$invoke" --data "$3" --raw "$2" < "$1")
  grep -q '^bytes ' <<<"$out" || { echo "qx-invoke failed: $out" >&2; return 1; }
  ours_cmd=(bash -c "\"\$0\" --data \"\$1\" --raw /dev/null < \"\$2\"" "$invoke" "$3" "$1")
}

# psql's own binary (not the wrapper script in PATH, whose Perl start would be counted against it).
psql_binary() {
  local found; found=$(ls -d /usr/lib/postgresql/*/bin/psql 2> /dev/null | sort -V | tail -n 1)
  echo "${found:-psql}"
}

# Writes the qx-invoke command lines that connect with CONFIG (a connection's JSON) and run SQL, for stdin.
invoke_lines() {
  printf 'connect {"config":%s}\nsql_query {"sql":"%s"}\n' "$1" "$2"
}
