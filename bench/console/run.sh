#!/usr/bin/env bash
# A long Redis console reply: LRANGE of 1,000,000 list items of 15 bytes (QX_BENCH_ITEMS), whole process
# against whole process, both writing to /dev/null: qx-invoke connecting and running the command through
# kv_run_command (the console's road), against redis-cli LRANGE printing the same items. Medians of
# interleaved runs, the time ratio against 2, and our peak memory against 40 MiB + 1.3 x the reply line the
# page is sent. Then its raw reply (kv_raw_reply) written to a file, against redis-cli writing the reply to a
# file: the time ratio against 3 and the peak against 40 MiB + 1.3 x the raw text.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
. "$root/bench/lib.sh"
host=${QX_REDIS_HOST:?run under testing/servers.sh}
port=${QX_REDIS_PORT:?run under testing/servers.sh}
db=13
items=${QX_BENCH_ITEMS:-1000000}
invoke=$build/tools/qx-invoke
work=$(mktemp -d -t qx-bench-console.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"

cli=(redis-cli -h "$host" -p "$port" -n "$db")
"${cli[@]}" DEL big > /dev/null
"${cli[@]}" EVAL "for i = 1, tonumber(ARGV[1]), 1000 do local t = {} \
  for j = i, math.min(i + 999, tonumber(ARGV[1])) do t[#t + 1] = string.format('%015d', j) end \
  redis.call('RPUSH', KEYS[1], unpack(t)) end" 1 big "$items" > /dev/null
[ "$("${cli[@]}" LLEN big)" = "$items" ] || { echo "console: the list was not filled" >&2; exit 1; }

config="{\"type\":\"Redis\",\"options\":{\"host\":\"$host\",\"port\":$port,\"readonly\":false,"
config+='"tls":{"enabled":false,"insecure":false,"config":{}}}}'
printf 'connect {"config":%s}\nkv_run_command {"namespace":"%s","command":"LRANGE big 0 -1","readonly":false}\n' \
  "$config" "$db" > "$work/commands"
# The reply line once, for its size and a check that every item is in it.
"$invoke" --data "$work/data" < "$work/commands" | sed -n '2s/^ok //p' > "$work/reply.json"
grep -q "\"$(printf '%015d' "$items")\"" "$work/reply.json" || { echo "console: the reply lacks the last item" >&2; exit 1; }

compare_processes "redis-cli LRANGE" 2 "$work/reply.json" "${cli[@]}" LRANGE big 0 -1 -- \
  --stdin "$work/commands" "$invoke" --data "$work/data"

# Its raw reply, asked for after it as the page does (kv_raw_reply of the store's first reply), written to a
# file, against redis-cli writing the same reply to a file (exec: no shell stays to be counted). The time is
# the whole process, the view included; the peak against the bound of the raw text.
cp "$work/commands" "$work/raw-commands"
printf 'kv_raw_reply {"reply":1}\n' >> "$work/raw-commands"
out=$("$invoke" --data "$work/data" --raw "$work/raw.txt" < "$work/raw-commands" | sed -n 3p)
[ "$out" = "bytes $(stat -c %s "$work/raw.txt")" ] || { echo "console: no raw reply: ${out:0:200}" >&2; exit 1; }
grep -q "String(\"$(printf '%015d' "$items")\")" "$work/raw.txt" || { echo "console: the raw reply lacks the last item" >&2; exit 1; }
compare_processes "redis-cli LRANGE > file" 3 "$work/raw.txt" \
  bash -c 'exec "$@" LRANGE big 0 -1 > "$0"' "$work/cli.txt" "${cli[@]}" -- \
  --stdin "$work/raw-commands" "$invoke" --data "$work/data" --raw "$work/ours.txt"
"${cli[@]}" DEL big > /dev/null
