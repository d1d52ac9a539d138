# Sourced by bench/*/run.sh.

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Runs REFERENCE and OURS, each a whole process writing its output away, ROUNDS times (default 5), alternating
# so that a busy machine hurts both alike; prints each side's median time and peak memory, the time ratio
# ours/reference against GOAL, and our peak memory against the encoded reply (the size of RAW, the file our
# side writes with qx-invoke --raw).
# Usage: compare_processes NAME GOAL RAW REFERENCE... -- OURS...
compare_processes() {
  local name=$1 goal=$2 raw=$3
  shift 3
  local reference=()
  while [ "$1" != -- ]; do reference+=("$1"); shift; done
  shift
  local rounds=${QX_BENCH_ROUNDS:-5} ref=() ours=() line
  for _ in $(seq "$rounds"); do
    line=$({ /usr/bin/time -f '%e %M' "${reference[@]}" > /dev/null; } 2>&1 | tail -n 1); ref+=("$line")
    line=$({ /usr/bin/time -f '%e %M' "$@" > /dev/null; } 2>&1 | tail -n 1); ours+=("$line")
  done
  local median='sort -n | awk "{ a[NR] = \$0 } END { print a[int((NR + 1) / 2)] }"'
  local ref_s ref_kb ours_s ours_kb
  read -r ref_s ref_kb < <(printf '%s\n' "${ref[@]}" | eval "$median")
  read -r ours_s ours_kb < <(printf '%s\n' "${ours[@]}" | eval "$median")
  local encoded; encoded=$(stat -c %s "$raw")
  echo "$name: ${ref_s} s, peak $((ref_kb / 1024)) MiB; ours (qx-invoke --raw): ${ours_s} s, peak $((ours_kb / 1024)) MiB (medians of $rounds)"
  awk -v r="$ref_s" -v o="$ours_s" -v k="$ours_kb" -v e="$encoded" -v goal="$goal" -v name="$name" 'BEGIN {
    printf "time ratio ours/%s = %.2f (goal <= %s)\n", name, o / r, goal;
    printf "peak memory = %.2f x the encoded reply of %.1f MiB (goal <= 1.3)\n", k * 1024 / e, e / 1048576 }'
}

# Writes the qx-invoke command lines that connect with CONFIG (a connection's JSON) and run SQL, for stdin.
invoke_lines() {
  printf 'connect {"config":%s}\nsql_query {"sql":"%s"}\n' "$1" "$2"
}
