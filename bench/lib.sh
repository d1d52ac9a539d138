# Sourced by bench/*/run.sh.

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Times REFERENCE (a whole process, printing to /dev/null) and OURS (a fresh process that prints
# "query_ms=N encoded_bytes=N peak_rss_kb=N") five times each, alternating so that a busy machine hurts both
# alike, and prints the best of each side, their ratio, and our peak memory against the encoded reply.
# Usage: compare_reply NAME SHORT MEMORY_GOAL REFERENCE... -- OURS...
#   NAME names the reference in the first line, SHORT in the ratio; MEMORY_GOAL ends the memory line.
compare_reply() {
  local name=$1 short=$2 memory_goal=$3
  shift 3
  local reference=()
  while [ "$1" != -- ]; do reference+=("$1"); shift; done
  shift
  local ref_ms="" ours_ms="" line="" t0 t1 t out
  for _ in 1 2 3 4 5; do
    t0=$(now_ms); "${reference[@]}" > /dev/null; t1=$(now_ms)
    t=$((t1 - t0)); if [ -z "$ref_ms" ] || [ "$t" -lt "$ref_ms" ]; then ref_ms=$t; fi
    out=$("$@")
    t=$(sed -E 's/.*query_ms=([0-9]+).*/\1/' <<<"$out")
    if [ -z "$ours_ms" ] || [ "$t" -lt "$ours_ms" ]; then ours_ms=$t; line=$out; fi
  done
  local encoded peak_kb
  encoded=$(sed -E 's/.*encoded_bytes=([0-9]+).*/\1/' <<<"$line")
  peak_kb=$(sed -E 's/.*peak_rss_kb=([0-9]+).*/\1/' <<<"$line")
  echo "$name (whole process): ${ref_ms} ms; ours (statement to encoded reply): ${ours_ms} ms"
  awk -v s="$ref_ms" -v o="$ours_ms" -v e="$encoded" -v p="$peak_kb" -v short="$short" -v goal="$memory_goal" 'BEGIN {
    printf "time ratio ours/%s = %.2f (goal <= 1.00)\n", short, o / s;
    printf "peak memory %.1f MiB = %.2f x the encoded size %.1f MiB%s\n", p / 1024, p * 1024 / e, e / 1048576, goal }'
}
