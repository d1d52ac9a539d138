#!/usr/bin/env bash
# The whole process's peak memory reading one long cell, at a size small enough for every test run: rows as
# objects (Workers Analytics Engine, R2 SQL) holding a long text, ClickHouse's digits in an Int64 column kept
# as text, and Databend's refusing them as too large. Each peak must stay within 40 MiB + 1.3 x the encoded
# reply (for Databend, which has none, the cell's own size), as the long-cell bench demands at 200 MB and more.
# Usage: qx_invoke_long_cell_test.sh QX_INVOKE LONG_CELL_FAKE [CELL_BYTES]
set -euo pipefail
tool=$1
fake=$2
cell=${3:-64000000}
dir=$(mktemp -d -t qx-long-cell.XXXXXX)
pid=
stop_fake() {
  [ -n "$pid" ] || return 0
  exec 3>&-
  wait "$pid" 2> /dev/null || true
  pid=
}
trap 'stop_fake; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkfifo "$dir/in"
status=0

# KIND: a fake answering with one cell of CELL bytes, made as it is sent; it serves until fd 3 closes.
start_fake() {
  stop_fake
  rm -f "$dir/port"
  "$fake" "$1" "$cell" identity < "$dir/in" > "$dir/port" &
  pid=$!
  exec 3> "$dir/in"
  for _ in $(seq 600); do [ -s "$dir/port" ] && break; sleep 0.1; done
  port=$(cat "$dir/port")
  [ -n "$port" ] || fail "the $1 fake did not start"
  export QX_CLOUDFLARE_API_ORIGIN="http://127.0.0.1:$port"
}

# KIND CONFIG: qx-invoke connects and runs the query the fake answers, under /usr/bin/time; sets out and peak_kb.
measure() {
  printf 'connect {"config":%s}\nsql_query {"sql":"SELECT long_cell FROM t"}\n' "$2" > "$dir/commands"
  rm -f "$dir/reply.bin"
  out=$(/usr/bin/time -o "$dir/time" -f '%M' "$tool" --data "$dir/data" --raw "$dir/reply.bin" < "$dir/commands" ||
    true)
  peak_kb=$(tail -n 1 "$dir/time")
}

# NAME PEAK_KB BASE_BYTES: the verdict against 40 MiB + 1.3 x BASE_BYTES.
verdict() {
  local line
  line=$(awk -v name="$1" -v k="$2" -v e="$3" 'BEGIN {
    bound = 40 + 1.3 * e / 1048576
    printf "%s: peak %.1f MiB for %.1f MiB (bound 40 MiB + 1.3 x = %.1f MiB): %s\n", name, k / 1024, e / 1048576,
      bound, k / 1024 <= bound ? "met" : "NOT MET" }')
  echo "$line"
  [[ "$line" == *": met" ]] || status=1
}

wae='{"type":"Workers Analytics Engine","options":{"account_id":"acc","api_token":"tok","readonly":true}}'
r2sql='{"type":"R2 SQL","options":{"account_id":"acc","bucket_name":"b","api_token":"tok","readonly":true}}'
for kind in wae r2sql; do
  start_fake "$kind"
  measure "$kind" "${!kind}"
  grep -q '^bytes ' <<< "$out" || fail "$kind: no reply: $out"
  verdict "$kind, rows as objects, one text cell of $cell bytes" "$peak_kb" "$(stat -c %s "$dir/reply.bin")"
done

start_fake clickhouse-int64
measure clickhouse "{\"type\":\"ClickHouse\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"default\",\"password\":\"\",\"database\":\"default\",\"readonly\":false}}"
grep -q '^bytes ' <<< "$out" || fail "clickhouse: no reply: $out"
verdict "ClickHouse, $cell digits in an Int64 column, kept as text" "$peak_kb" "$(stat -c %s "$dir/reply.bin")"

start_fake databend-int64
measure databend "{\"type\":\"Databend\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"root\",\"password\":\"\",\"database\":\"default\",\"readonly\":false}}"
grep -q 'number too large' <<< "$out" || fail "databend: not refused as too large: $out"
verdict "Databend, $cell digits in an Int64 column, refused" "$peak_kb" "$cell"
exit $status
