#!/usr/bin/env bash
# The whole process's peak memory running one long Redis console reply, at a size every test run can afford:
# LRANGE of ITEMS list items of 15 bytes through kv_run_command, on the test Redis. The peak must stay within
# 40 MiB + FACTOR x the reply line the page is sent (1.3: the reply is held once as it came, and its view is
# written from it straight into the line; its structured text made along, or the reply held as a tree, go
# over it). Then the same for its raw reply (kv_raw_reply), against the bound of its text: the reply held as it
# came and the text written once from it, straight into the buffer it is handed on in.
# bench/console prints the peak at 1,000,000 items against the same bound.
# Usage: qx_invoke_console_reply_test.sh QX_INVOKE [ITEMS] [FACTOR]
set -euo pipefail
tool=$1
items=${2:-600000}
factor=${3:-1.3}
host=${QX_REDIS_HOST:?run under testing/servers.sh}
port=${QX_REDIS_PORT:?run under testing/servers.sh}
db=14
dir=$(mktemp -d -t qx-console-reply.XXXXXX)
cli=(redis-cli -h "$host" -p "$port" -n "$db")
trap '"${cli[@]}" DEL big > /dev/null || true; rm -rf "$dir"' EXIT
mkdir "$dir/data"

"${cli[@]}" DEL big > /dev/null
"${cli[@]}" EVAL "for i = 1, tonumber(ARGV[1]), 1000 do local t = {} \
  for j = i, math.min(i + 999, tonumber(ARGV[1])) do t[#t + 1] = string.format('%015d', j) end \
  redis.call('RPUSH', KEYS[1], unpack(t)) end" 1 big "$items" > /dev/null

config="{\"type\":\"Redis\",\"options\":{\"host\":\"$host\",\"port\":$port,\"readonly\":false,"
config+='"tls":{"enabled":false,"insecure":false,"config":{}}}}'
printf 'connect {"config":%s}\nkv_run_command {"namespace":"%s","command":"LRANGE big 0 -1","readonly":false}\n' \
  "$config" "$db" > "$dir/commands"
# Runs the commands in $dir/commands; prints the peak in KiB.
peak_of() {
  /usr/bin/time -o "$dir/time" -f '%M' "$tool" --data "$dir/data" "$@" < "$dir/commands" > "$dir/out"
  tail -n 1 "$dir/time"
}
# Checks PEAK_KB against the bound for a reply of BYTES.
within_bound() {
  awk -v k="$1" -v e="$2" -v f="$factor" -v n="$items" -v what="$3" 'BEGIN {
    bound = 40 + f * e / 1048576
    printf "LRANGE of %d items, %s: peak %d MiB for %.1f MiB (bound 40 MiB + %s x = %d MiB)\n",
      n, what, k / 1024, e / 1048576, f, bound
    exit k / 1024 <= bound ? 0 : 1 }' || { echo "FAIL: $3 over the bound" >&2; exit 1; }
}

peak_kb=$(peak_of)
sed -n '2s/^ok //p' "$dir/out" > "$dir/reply.json"
grep -q "\"$(printf '%015d' "$items")\"" "$dir/reply.json" || { echo "FAIL: the reply lacks the last item" >&2; exit 1; }
within_bound "$peak_kb" "$(stat -c %s "$dir/reply.json")" "the reply line"

# Its raw reply, asked for after it as the page does (the store's first reply), written as it comes.
printf 'kv_raw_reply {"reply":1}\n' >> "$dir/commands"
peak_kb=$(peak_of --raw "$dir/raw")
[ "$(sed -n 3p "$dir/out")" = "bytes $(stat -c %s "$dir/raw")" ] || { echo "FAIL: no raw reply: $(sed -n 3p "$dir/out" | cut -c1-200)" >&2; exit 1; }
within_bound "$peak_kb" "$(stat -c %s "$dir/raw")" "its raw reply"
last=$(tail -c 200 "$dir/raw" | tail -n 2 | head -n 1)
[ "$last" = "    /*[$((items - 1))]*/ String(\"$(printf '%015d' "$items")\")," ] || { echo "FAIL: the raw reply ends with $last" >&2; exit 1; }
