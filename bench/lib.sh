# Sourced by bench/*/run.sh.

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Runs REFERENCE and OURS, each a whole process writing its output away, ROUNDS times (default 5), alternating
# so that a busy machine hurts both alike; prints each side's medians of wall time, CPU time (user + system)
# and peak memory, the wall-time ratio ours/reference against GOAL, our peak memory against the bound of
# 40 MiB + 1.3 x the encoded reply (the size of RAW, the file our side writes with qx-invoke --raw), and the
# verdict.
# Usage: compare_processes NAME GOAL RAW REFERENCE... -- OURS...
compare_processes() {
  local name=$1 goal=$2 raw=$3
  shift 3
  local reference=()
  while [ "$1" != -- ]; do reference+=("$1"); shift; done
  shift
  local rounds=${QX_BENCH_ROUNDS:-5} ref=() ours=() line
  for _ in $(seq "$rounds"); do
    line=$({ /usr/bin/time -f '%e %U %S %M' "${reference[@]}" > /dev/null; } 2>&1 | tail -n 1); ref+=("$line")
    line=$({ /usr/bin/time -f '%e %U %S %M' "$@" > /dev/null; } 2>&1 | tail -n 1); ours+=("$line")
  done
  local encoded; encoded=$(stat -c %s "$raw")
  { printf 'ref %s\n' "${ref[@]}"; printf 'ours %s\n' "${ours[@]}"; } | awk -v goal="$goal" -v name="$name" -v e="$encoded" -v n="$rounds" '
    function median(list,   a, k, i, j, t) {
      k = split(list, a, " ")
      for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return a[int((k + 1) / 2)]
    }
    { wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " ($3 + $4); peak[$1] = peak[$1] " " $5 }
    END {
      rw = median(wall["ref"]); rc = median(cpu["ref"]); rp = median(peak["ref"]) / 1024
      ow = median(wall["ours"]); oc = median(cpu["ours"]); op = median(peak["ours"]) / 1024
      bound = 40 + 1.3 * e / 1048576
      printf "%s: wall %.2f s, CPU %.2f s, peak %d MiB\n", name, rw, rc, rp
      printf "ours (qx-invoke --raw): wall %.2f s, CPU %.2f s, peak %d MiB (medians of %d)\n", ow, oc, op, n
      printf "time ratio ours/%s = %.2f wall, %.2f CPU (goal <= %s)\n", name, ow / rw, oc / rc, goal
      printf "peak memory = %d MiB for an encoded reply of %.1f MiB (%.2f x; bound 40 MiB + 1.3 x = %d MiB)\n",
        op, e / 1048576, op * 1048576 / e, bound
      printf "verdict: time %s, memory %s\n", (ow / rw <= goal ? "met" : "NOT met"), (op <= bound ? "met" : "NOT met")
    }'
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
