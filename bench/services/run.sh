#!/usr/bin/env bash
# 200,000 rows x 5 columns (integer, two texts, real, integer) from the rqlite fake over loopback: qx-invoke
# connecting and writing the sql_query reply raw (the request, the JSON reading, the cells, the encoding),
# against curl -s of the same request piped to jq -c . into /dev/null. The fake runs the statement and writes
# its JSON inside both times. Medians of interleaved runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
"$build/engines/sql-services-fake" --rows 200000 > "$work/port" &
pid=$!
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
. "$root/bench/lib.sh"
invoke_lines "{\"type\":\"Rqlite\",\"options\":{\"https\":false,\"host\":\"127.0.0.1\",\"port\":$port,\"user\":null,\"password\":null,\"allow_invalid_certs\":false,\"readonly\":true,\"proxy\":null}}" \
  "SELECT * FROM big" > "$work/commands"
ours=(bash -c "\"\$0\" --data \"\$1\" --raw \"\$2\" < \"\$3\"" "$build/tools/qx-invoke" "$work/data" "$work/reply.bin" "$work/commands")
"${ours[@]}" > /dev/null
reference=(bash -c "curl -s -H 'Content-Type: application/json' --data '[\"SELECT * FROM big\"]' \
  'http://127.0.0.1:$port/db/request?blob_array&timings' | jq -c . > /dev/null")
compare_processes "curl -s | jq -c ." 1.0 "$work/reply.bin" "${reference[@]}" -- "${ours[@]}"
