#!/usr/bin/env bash
# 1,000,000 rows x 5 text columns served from memory by a fake on loopback, whole process against whole
# process: qx-invoke connecting and writing the sql_query reply raw, against a one-process reader of the same
# replies on one kept-alive connection (reference.py), with curl alone moving the bodies as the floor.
# ClickHouse: one reply. Trino: 100 pages, each GET of the previous page's nextUri. Medians of interleaved runs.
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
compare_road "ClickHouse (one reply)" 1.0 "$work/clickhouse.bin" \
  curl -s -o /dev/null --data-binary "SELECT * FROM bench" "http://127.0.0.1:$port/?default_format=JSONCompactStrings" -- \
  python3 "$root/bench/http/reference.py" clickhouse "$port" "SELECT * FROM bench" -- "${ours[@]}"

run_ours trino "{\"type\":\"Trino\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"bench\",\"auth\":{\"type\":\"none\"},\"catalog\":\"memory\",\"schema\":\"default\",\"allow_invalid_certs\":false,\"readonly\":false}}"
# curl alone: the 100 pages on one kept-alive connection, as the reference and ours fetch them.
pages=(-H "X-Trino-User: bench" --data-binary "SELECT * FROM bench" "http://127.0.0.1:$port/v1/statement")
for p in $(seq 99); do pages+=(--next -s -o /dev/null -H "X-Trino-User: bench" "http://127.0.0.1:$port/v1/statement/q1/$p"); done
compare_road "Trino (100 pages)" 1.0 "$work/trino.bin" curl -s -o /dev/null "${pages[@]}" -- \
  python3 "$root/bench/http/reference.py" trino "$port" "SELECT * FROM bench" -- "${ours[@]}"
