# Sourced by bench/*/run.sh.

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Runs REFERENCE and OURS (each may start with "--stdin FILE", see measured), each a whole process writing its
# output to /dev/null, ROUNDS times (default 5), the order of the two turned round every round (memory freed
# and left idle is handed back to the host, so whichever runs second after a gap pays slow first writes, and
# a busy machine hurts both alike); prints each side's median wall time, CPU time (user +
# system) and peak memory, the wall time ratio ours/reference against GOAL with its verdict, and our peak
# memory against the bound of 40 MiB + 1.3 x the encoded reply (the size of RAW, the file our side wrote once
# with qx-invoke --raw) with its verdict. RAW "-": our side has no encoded reply, so no bound. With
# "--before FUNCTION", the function runs untimed before every run of either side (to give both the same start).
# Usage: compare_processes NAME GOAL RAW [--before FUNCTION] REFERENCE... -- OURS...
compare_processes() {
  local name=$1 goal=$2 raw=$3 before=:
  shift 3
  if [ "$1" = --before ]; then before=$2; shift 2; fi
  local reference=()
  while [ "$1" != -- ]; do reference+=("$1"); shift; done
  shift
  local rounds=${QX_BENCH_ROUNDS:-5} ref=() ours=()
  local round
  for round in $(seq "$rounds"); do
    if ((round % 2)); then
      "$before"; ref+=("$(timed_process "${reference[@]}")")
      "$before"; ours+=("$(timed_process "$@")")
    else
      "$before"; ours+=("$(timed_process "$@")")
      "$before"; ref+=("$(timed_process "${reference[@]}")")
    fi
  done
  local ref_s ref_cpu ref_kb ours_s ours_cpu ours_kb label=ours
  read -r ref_s ref_cpu ref_kb < <(medians "${ref[@]}")
  read -r ours_s ours_cpu ours_kb < <(medians "${ours[@]}")
  [ "$raw" = - ] || label="ours (qx-invoke --raw)"
  echo "$name: ${ref_s} s wall, ${ref_cpu} s CPU, peak $((ref_kb / 1024)) MiB;" \
       "$label: ${ours_s} s wall, ${ours_cpu} s CPU, peak $((ours_kb / 1024)) MiB (medians of $rounds)"
  ratio_verdict "time ratio ours/$name" "$ours_s" "$ref_s" "$goal"
  [ "$raw" = - ] && return
  local encoded; encoded=$(stat -c %s "$raw")
  awk -v k="$ours_kb" -v e="$encoded" 'BEGIN {
    bound = 40 + 1.3 * e / 1048576
    printf "peak memory = %d MiB for an encoded reply of %.1f MiB (%.2f x; bound 40 MiB + 1.3 x = %d MiB): %s\n",
      k / 1024, e / 1048576, k * 1024 / e, bound, k / 1024 <= bound ? "met" : "NOT MET" }'
}

# Runs a command under /usr/bin/time, appending "WALL USER SYSTEM PEAK_KB" to TIMES, with its output in /dev/null
# and its input from FILE after a leading "--stdin FILE" (else /dev/null): time starts the measured program
# itself, so no shell stays between them to be counted, or to be what is measured.
# Usage: measured TIMES [--stdin FILE] COMMAND...
measured() {
  local times=$1 input=/dev/null
  shift
  if [ "$1" = --stdin ]; then input=$2; shift 2; fi
  local one; one=$(mktemp)
  /usr/bin/time -o "$one" -f '%e %U %S %M' "$@" < "$input" > /dev/null
  tail -n 1 "$one" >> "$times"  # after "Command exited with non-zero status N", if any
  rm -f "$one"
}

# Runs a command as `measured` does; prints "WALL CPU PEAK_KB" (seconds, seconds, KiB).
# Usage: timed_process [--stdin FILE] COMMAND...
timed_process() {
  local times; times=$(mktemp)
  measured "$times" "$@"
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$times"
  rm -f "$times"
}

# The median of each column of "WALL CPU PEAK_KB [...]" lines, taken apart.
medians() {
  local column
  for column in $(seq "$(awk '{ print NF; exit }' <<<"$1")"); do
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

# Prints "LABEL = VALUE UNIT (goal <= GOAL UNIT): met" or "... NOT MET".
goal_verdict() {
  awk -v label="$1" -v v="$2" -v goal="$3" -v unit="$4" 'BEGIN {
    printf "%s = %s %s (goal <= %s %s): %s\n", label, v, unit, goal, unit, v <= goal ? "met" : "NOT MET" }'
}

# The command our side is timed with (for timed_process, compare_processes and compare_road): qx-invoke reading
# COMMANDS and writing the reply raw to /dev/null, as the references' output goes there, after one run that
# writes it to RAW for its size. Sets the array ours_cmd.
# Usage: ours_invoke COMMANDS RAW DATA_DIR
ours_invoke() {
  local invoke=${build:?}/tools/qx-invoke
  local out; out=$("$invoke" --data "$3" --raw "$2" < "$1")
  grep -q '^bytes ' <<<"$out" || { echo "qx-invoke failed: $out" >&2; return 1; }
  ours_cmd=(--stdin "$1" "$invoke" --data "$3" --raw /dev/null)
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

# One road's verdict: FLOOR (what only moves the bytes: curl alone), REFERENCE (a one-process reader of the same
# replies) and OURS, each a whole process writing its output away, ROUNDS times (default 5) interleaved, the
# order of the three rotated every round so that each runs first, second and third alike. Prints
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
  local round side
  for round in $(seq 0 $((rounds - 1))); do
    for side in $(rotated "$round" floor reference ours); do
      case $side in
        floor) measured "$dir/floor" "${floor[@]}" ;;
        reference) measured "$dir/reference" "${reference[@]}" ;;
        ours) measured "$dir/ours" "$@" ;;
      esac
    done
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

# The words after N, turned round N times: "rotated 1 a b c" prints "b c a".
rotated() {
  local n=$1
  shift
  local words=("$@") k
  for k in $(seq 0 $((${#words[@]} - 1))); do
    echo "${words[(k + n) % ${#words[@]}]}"
  done
}

# Runs COMMAND (as `measured`: the whole process, its output to /dev/null) ROUNDS times (default 3) and prints
# the median and highest peak memory against BOUND (MiB) with the verdict, which the highest peak decides.
# Usage: peak_verdict NAME BOUND [--stdin FILE] COMMAND...
peak_verdict() {
  local name=$1 bound=$2
  shift 2
  local times; times=$(mktemp)
  # A run may fail (one stopped at the body limit does); its peak counts all the same.
  for _ in $(seq "${QX_BENCH_ROUNDS:-3}"); do measured "$times" "$@" || true; done
  sort -g -k4 "$times" | awk -v name="$name" -v bound="$bound" '
    { peak[NR] = $4; wall[NR] = $1 }
    END {
      median = peak[int((NR + 1) / 2)] / 1024; top = peak[NR] / 1024
      printf "%s: peak %.0f MiB median, %.0f MiB highest of %d (bound %d MiB): %s\n", name, median, top, NR,
        bound, top <= bound ? "MET" : "NOT MET" }'
  rm -f "$times"
}
