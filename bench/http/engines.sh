#!/usr/bin/env bash
# 1,000,000 rows x 5 text columns served from memory by a fake on loopback, whole process against whole
# process: qx-invoke connecting and writing the sql_query reply raw, against curl piped into jq -c .data
# of the same requests. ClickHouse: one reply. Trino: 100 pages, each GET of the previous page's nextUri.
# Medians of interleaved runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
exec 3> >("$build/bench/http/qx-bench-http-fake" "${QX_BENCH_ROWS:-1000000}" >"$work/port")
trap 'exec 3>&-; rm -rf "$work"' EXIT
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
. "$root/bench/lib.sh"

run_ours() {  # NAME CONFIG
  invoke_lines "$2" "SELECT * FROM bench" > "$work/$1.commands"
  ours=(bash -c "\"\$0\" --data \"\$1\" --raw \"\$2\" < \"\$3\"" "$build/tools/qx-invoke" "$work/data" "$work/$1.bin" "$work/$1.commands")
  "${ours[@]}" | grep -q '^bytes ' || { echo "qx-invoke failed: $("${ours[@]}")" >&2; exit 1; }
}

run_ours clickhouse "{\"type\":\"ClickHouse\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"default\",\"password\":\"\",\"database\":\"default\",\"readonly\":false}}"
compare_processes "curl | jq (ClickHouse)" 1.0 "$work/clickhouse.bin" \
  bash -c 'curl -s --data-binary "SELECT * FROM bench" "http://127.0.0.1:$0/?default_format=JSONCompactStrings" | jq -c .data' "$port" -- "${ours[@]}"

run_ours trino "{\"type\":\"Trino\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"bench\",\"auth\":{\"type\":\"none\"},\"catalog\":\"memory\",\"schema\":\"default\",\"allow_invalid_certs\":false,\"readonly\":false}}"
trino_reference='
  page=$(mktemp); trap "rm -f $page" EXIT
  curl -s -H "X-Trino-User: bench" --data-binary "SELECT * FROM bench" "http://127.0.0.1:$0/v1/statement" > "$page"
  while :; do
    jq -c .data "$page"
    next=$(jq -r ".nextUri // empty" "$page")
    [ -n "$next" ] || break
    curl -s -H "X-Trino-User: bench" "$next" > "$page"
  done'
compare_processes "curl | jq (Trino, 100 pages)" 1.0 "$work/trino.bin" \
  bash -c "$trino_reference" "$port" -- "${ours[@]}"
