#!/usr/bin/env bash
# 1,000,000 rows x 5 columns (BIGINT, DOUBLE, STRING, BOOLEAN, INT) from the fake warehouse over loopback, in
# ten column-based pages: qx-invoke connecting and writing the sql_query reply raw, against the Thrift
# library's own Python client (accelerated protocol, the same generated classes) making the same calls and
# keeping the rows. Both sides are whole processes; medians of interleaved runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/stdin"
"$build/engines/databricks-fake-warehouse" --rows 1000000 --pages 10 <"$work/stdin" >"$work/port" &
pid=$!
exec 4>"$work/stdin"
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
thrift --gen py -out "$work" "$root/engines/databricks/tests/peer/tcli_test.thrift" >/dev/null 2>&1
. "$root/bench/lib.sh"
invoke_lines "{\"type\":\"Databricks\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"http_path\":\"/sql/1.0/warehouses/w\",\"auth\":{\"type\":\"token\",\"options\":{\"token\":\"dapi\"}},\"catalog\":null,\"schema\":null,\"allow_invalid_certs\":false,\"readonly\":true,\"proxy\":null}}" \
  "SELECT bench" > "$work/commands"
ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
[ "$(/usr/bin/python3 "$root/bench/databricks/reference_client.py" "$work" "$port")" = 1000000 ] || { echo "reference read no rows"; exit 1; }
compare_processes "python3-thrift accelerated" 0.5 "$work/reply.bin" \
  /usr/bin/python3 "$root/bench/databricks/reference_client.py" "$work" "$port" -- "${ours_cmd[@]}"
