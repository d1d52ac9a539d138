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

# One road's verdict: FLOOR (what only moves the bytes: curl alone), REFERENCE (a one-process reader of the same
# replies) and OURS, each a whole process writing its output away, ROUNDS times (default 5) interleaved. Prints
# per side the medians of wall time, CPU time (user + system) and peak memory, the ratios, and the verdicts:
# time <= GOAL x the reference, peak <= 40 MiB + 1.3 x the encoded reply (the size of RAW, which OURS writes).
# Usage: compare_road NAME GOAL RAW FLOOR... -- REFERENCE... -- OURS...
compare_road() {
  local name=$1 goal=$2 raw=$3
  shift 3
  local floor=() reference=()
  while [ "$1" != -- ]; do floor+=("$1"); shift; done
  shift
  while [ "$1" != -- ]; do reference+=("$1"); shift; done
  shift
  local rounds=${QX_BENCH_ROUNDS:-5} dir
  dir=$(mktemp -d)
  for _ in $(seq "$rounds"); do
    { /usr/bin/time -f '%e %U %S %M' "${floor[@]}" > /dev/null; } 2>&1 | tail -n 1 >> "$dir/floor"
    { /usr/bin/time -f '%e %U %S %M' "${reference[@]}" > /dev/null; } 2>&1 | tail -n 1 >> "$dir/reference"
    { /usr/bin/time -f '%e %U %S %M' "$@" > /dev/null; } 2>&1 | tail -n 1 >> "$dir/ours"
  done
  local encoded; encoded=$(stat -c %s "$raw")
  awk -v name="$name" -v goal="$goal" -v e="$encoded" -v rounds="$rounds" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    FNR == 1 { side = FILENAME; sub(/.*\//, "", side); n[side] = 0 }
    { k = ++n[side]; wall[side, k] = $1; cpu[side, k] = $2 + $3; peak[side, k] = $4 }
    END {
      split("floor reference ours", sides, " ")
      for (s = 1; s <= 3; s++) {
        x = sides[s]
        for (k = 1; k <= n[x]; k++) { w[k] = wall[x, k]; c[k] = cpu[x, k]; p[k] = peak[x, k] }
        W[x] = median(w, n[x]); C[x] = median(c, n[x]); P[x] = median(p, n[x])
        printf "  %-9s wall %6.2f s  cpu %6.2f s  peak %7.1f MiB\n", x, W[x], C[x], P[x] / 1024
      }
      bound = 40 + 1.3 * e / 1048576
      printf "%s: encoded reply %.1f MiB, medians of %d interleaved runs\n", name, e / 1048576, rounds
      printf "  wall ratio ours/reference = %.2f (goal <= %s): %s; ours/floor = %.2f; cpu ratio ours/reference = %.2f\n",
        W["ours"] / W["reference"], goal, W["ours"] <= goal * W["reference"] ? "MET" : "NOT MET",
        W["ours"] / W["floor"], C["ours"] / C["reference"]
      printf "  peak %.1f MiB = %.2f x the encoded reply; bound 40 MiB + 1.3 x encoded = %.1f MiB: %s\n",
        P["ours"] / 1024, P["ours"] * 1024 / e, bound, P["ours"] / 1024 <= bound ? "MET" : "NOT MET"
    }' "$dir/floor" "$dir/reference" "$dir/ours"
  rm -rf "$dir"
}
