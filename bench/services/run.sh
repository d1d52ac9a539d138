#!/usr/bin/env bash
# 1,000,000 rows x 5 columns (integer, two texts, real, integer) over loopback, for rqlite, Cloudflare D1 and
# remote Turso: qx-invoke connecting and writing the sql_query reply raw to /dev/null (the request, the JSON
# reading, the cells, the encoding), against a one-process reader of the same reply (bench/http/reference.py),
# with curl alone as the floor. The replies are built once, before the port is printed, by bench/http's fake:
# a fake that ran the statement and wrote its JSON for every request would add the same seconds to every side
# and hide the differences.
# Medians of interleaved runs. QX_BENCH_KINDS="rqlite d1 turso" chooses the kinds, QX_BENCH_ROWS the rows.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
exec 3> >("$build/bench/http/qx-bench-http-fake" "${QX_BENCH_ROWS:-1000000}" >"$work/port")
trap 'exec 3>&-; rm -rf "$work"' EXIT
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
origin="http://127.0.0.1:$port"
. "$root/bench/lib.sh"
sql="SELECT * FROM big"  # the fake answers any text with its one reply
bearer="Authorization: Bearer secret-token"

# KIND CONFIG URL BODY [HEADER]: one side by side comparison, then curl alone.
bench_kind() {
  local kind=$1 config=$2 url=$3 body=$4 header=${5:-X-Bench: 1}
  invoke_lines "$config" "$sql" > "$work/$kind.commands"
  ours_invoke "$work/$kind.commands" "$work/$kind.bin" "$work/data"
  local fetch=(curl -s -o /dev/null -H "$header" -H 'Content-Type: application/json' --data "$body" "$url")
  compare_road "$kind" 1.0 "$work/$kind.bin" "${fetch[@]}" -- \
    /usr/bin/python3 "$root/bench/http/reference.py" "$kind" "$port" "$sql" -- "${ours_cmd[@]}"
}

for kind in ${QX_BENCH_KINDS:-rqlite d1 turso}; do
  case $kind in
    rqlite)
      bench_kind rqlite "{\"type\":\"Rqlite\",\"options\":{\"https\":false,\"host\":\"127.0.0.1\",\"port\":$port,\"user\":null,\"password\":null,\"allow_invalid_certs\":false,\"readonly\":true,\"proxy\":null}}" \
        "$origin/db/request?blob_array&timings" "[\"$sql\"]" ;;
    d1)
      bench_kind d1 "{\"type\":\"Cloudflare D1\",\"options\":{\"account_id\":\"acc\",\"database_id\":\"db\",\"api_token\":\"secret-token\",\"api_origin\":\"$origin\",\"readonly\":true}}" \
        "$origin/client/v4/accounts/acc/d1/database/db/raw" "{\"sql\":\"$sql\"}" "$bearer" ;;
    turso)
      bench_kind turso "{\"type\":\"Turso\",\"options\":{\"database\":{\"type\":\"remote\",\"options\":{\"url\":\"$origin\",\"token\":\"secret-token\"}},\"readonly\":true,\"initial\":null}}" \
        "$origin/v2/pipeline" "{\"requests\":[{\"type\":\"execute\",\"stmt\":{\"sql\":\"$sql\"}},{\"type\":\"close\"}]}" "$bearer" ;;
    *) echo "unknown kind $kind" >&2; exit 2 ;;
  esac
done
