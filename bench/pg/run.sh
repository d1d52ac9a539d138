#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns (int, text, numeric, timestamptz, bytea; the text and bytea columns
# partly NULL, as real tables are) from a table of the test PostgreSQL over loopback, whole process against
# whole process: qx-invoke connecting and writing the sql_query reply raw, against psql's own binary with -At
# printing the same rows, once with FETCH_COUNT unset (the whole result at once) and once set (a cursor).
# Both sides write to /dev/null; medians of interleaved runs. Needs the QX_PG_* variables of testing/servers.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
. "$root/bench/lib.sh"
psql=(env PGSSLMODE=disable "$(psql_binary)" -X -q -h "$QX_PG_HOST" -p "$QX_PG_PORT" -U "$QX_PG_USER" -d postgres)
trap '"${psql[@]}" -c "DROP TABLE IF EXISTS qx_bench_rows" > /dev/null; rm -rf "$work"' EXIT
"${psql[@]}" -c "DROP TABLE IF EXISTS qx_bench_rows;
  CREATE TABLE qx_bench_rows AS SELECT g AS id,
    CASE WHEN g % 10 = 0 THEN NULL ELSE 'row ' || g END AS label, g / 3.0 AS ratio, now() AS at,
    CASE WHEN g % 7 = 0 THEN NULL ELSE decode(md5(g::text), 'hex') END AS digest
  FROM generate_series(1, 1000000) g;" > /dev/null
sql="SELECT * FROM qx_bench_rows"
config="{\"type\":\"PostgreSQL\",\"options\":{\"host\":\"$QX_PG_HOST\",\"port\":$QX_PG_PORT,\"user\":\"$QX_PG_USER\",\"password\":\"\",\"database\":\"postgres\",\"tls\":{\"mode\":\"Disabled\",\"config\":{}}}}"
invoke_lines "$config" "$sql" > "$work/commands"
ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
compare_processes "psql -At" 1.0 "$work/reply.bin" "${psql[@]}" -At -c "$sql" -- "${ours_cmd[@]}"
compare_processes "psql -At, FETCH_COUNT=1000" 1.0 "$work/reply.bin" \
  "${psql[@]}" -At -v FETCH_COUNT=1000 -c "$sql" -- "${ours_cmd[@]}"
