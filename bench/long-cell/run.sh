#!/usr/bin/env bash
# Peak memory of qx-invoke (the whole process) reading a reply of one long text cell from a fake on loopback:
# 200 MB and 600 MB cells, plain and gzip, for rqlite, Cloudflare D1, remote Turso, ClickHouse, and Workers
# Analytics Engine and R2 SQL (rows as objects), each against 40 MiB + 1.3 x the encoded reply; and a cell
# without end, plain, gzip, zlib-wrapped and raw deflate (bombs), each stopped at the 1 GiB body limit, against
# 1 GiB + 128 MiB, also for Workers Analytics Engine and R2 SQL replies whose row comes before the columns'
# names (wae-late, r2sql-late). Then one cell of digits in an Int64 column: ClickHouse keeps it as text (against
# 40 MiB + 1.3 x the encoded reply); Databend refuses it (against the same bound for its cell as text, with the
# time the refusal takes). Medians and highest peaks of a few runs.
# QX_BENCH_KINDS="rqlite d1 turso clickhouse wae r2sql wae-late r2sql-late" chooses the text kinds (the late
# ones have only the cell without end), QX_BENCH_CELLS the cell sizes in bytes, QX_BENCH_ENCODINGS="identity
# gzip" their encodings, QX_BENCH_ENDLESS="identity gzip deflate raw-deflate" those of the cell without end,
# QX_BENCH_NUMBER_KINDS="clickhouse-int64 databend-int64" the number kinds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
fake=
trap 'stop_fake; rm -rf "$work"' EXIT
. "$root/bench/lib.sh"
sql="SELECT long_cell FROM t"  # the fake answers this text with its long reply

stop_fake() {
  [ -n "$fake" ] || return 0
  exec 3>&-
  wait "$fake" 2> /dev/null || true
  fake=
}

# KIND CELL ENCODING: a fake for one case; sets origin and writes the qx-invoke commands.
start_fake() {
  stop_fake
  rm -f "$work/port"
  exec 3> >(exec "$build/bench/long-cell/qx-bench-long-cell" "$1" "$2" "$3" > "$work/port")
  fake=$!
  for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  local port; port=$(cat "$work/port")
  local config
  case $1 in
    rqlite) config="{\"type\":\"Rqlite\",\"options\":{\"https\":false,\"host\":\"127.0.0.1\",\"port\":$port,\"user\":null,\"password\":null,\"allow_invalid_certs\":false,\"readonly\":true,\"proxy\":null}}" ;;
    d1) config="{\"type\":\"Cloudflare D1\",\"options\":{\"account_id\":\"acc\",\"database_id\":\"db\",\"api_token\":\"secret-token\",\"api_origin\":\"http://127.0.0.1:$port\",\"readonly\":true}}" ;;
    turso) config="{\"type\":\"Turso\",\"options\":{\"database\":{\"type\":\"remote\",\"options\":{\"url\":\"http://127.0.0.1:$port\",\"token\":\"secret-token\"}},\"readonly\":true,\"initial\":null}}" ;;
    wae | wae-late) config="{\"type\":\"Workers Analytics Engine\",\"options\":{\"account_id\":\"acc\",\"api_token\":\"secret-token\",\"readonly\":true}}" ;;
    r2sql | r2sql-late) config="{\"type\":\"R2 SQL\",\"options\":{\"account_id\":\"acc\",\"bucket_name\":\"bucket\",\"api_token\":\"secret-token\",\"readonly\":true}}" ;;
    databend-int64) config="{\"type\":\"Databend\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"root\",\"password\":\"\",\"database\":\"default\",\"readonly\":false}}" ;;
    clickhouse | clickhouse-int64) config="{\"type\":\"ClickHouse\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"default\",\"password\":\"\",\"database\":\"default\",\"readonly\":false}}" ;;
    *) echo "unknown kind $1" >&2; exit 2 ;;
  esac
  invoke_lines "$config" "$sql" > "$work/commands"
  export QX_CLOUDFLARE_API_ORIGIN="http://127.0.0.1:$port"  # the Cloudflare services' fake
}

invoke=("$build/tools/qx-invoke" --data "$work/data" --raw /dev/null)
for kind in ${QX_BENCH_KINDS:-rqlite d1 turso clickhouse wae r2sql wae-late r2sql-late}; do
  case $kind in *-late) cells= ;; *) cells=${QX_BENCH_CELLS:-200000000 600000000} ;; esac
  for cell in $cells; do
    for encoding in ${QX_BENCH_ENCODINGS:-identity gzip}; do
      start_fake "$kind" "$cell" "$encoding"
      ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
      bound=$(awk -v e="$(stat -c %s "$work/reply.bin")" 'BEGIN { printf "%d", 40 + 1.3 * e / 1048576 }')
      rm -f "$work/reply.bin"
      peak_verdict "$kind, one cell of $((cell / 1000000)) MB, $encoding" "$bound" "${ours_cmd[@]}"
    done
  done
  for encoding in ${QX_BENCH_ENDLESS-identity gzip deflate raw-deflate}; do
    start_fake "$kind" endless "$encoding"
    out=$("${invoke[@]}" < "$work/commands" || true)
    grep -q 'longer than the limit' <<<"$out" || { echo "$kind, endless $encoding: not stopped at the limit: $out" >&2; exit 1; }
    peak_verdict "$kind, a cell without end, $encoding, stopped at the body limit" 1152 --stdin "$work/commands" "${invoke[@]}"
  done
done
for kind in ${QX_BENCH_NUMBER_KINDS-clickhouse-int64 databend-int64}; do
  for cell in ${QX_BENCH_CELLS:-200000000 600000000}; do
    start_fake "$kind" "$cell" identity
    if [ "$kind" = databend-int64 ]; then
      # Refused: no reply to measure, so the bound is that of the cell kept as text.
      bound=$(awk -v e="$cell" 'BEGIN { printf "%d", 40 + 1.3 * e / 1048576 }')
      start=$(date +%s.%N)
      out=$("${invoke[@]}" < "$work/commands" || true)
      took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
      grep -q 'number too large' <<<"$out" || { echo "$kind: not refused as too large: $out" >&2; exit 1; }
      echo "$kind, one cell of $((cell / 1000000)) MB: refused in $took s"
      peak_verdict "$kind, one cell of $((cell / 1000000)) MB, refused" "$bound" --stdin "$work/commands" "${invoke[@]}"
      continue
    fi
    ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
    bound=$(awk -v e="$(stat -c %s "$work/reply.bin")" 'BEGIN { printf "%d", 40 + 1.3 * e / 1048576 }')
    rm -f "$work/reply.bin"
    peak_verdict "$kind, one cell of $((cell / 1000000)) MB" "$bound" "${ours_cmd[@]}"
  done
done
