#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns from the test PostgreSQL over loopback, whole process against whole
# process: qx-invoke connecting and writing the sql_query reply raw, against psql -At printing the same rows.
# Medians of interleaved runs. Needs the QX_PG_* variables of testing/servers.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sql="SELECT g, g * 2, 'row ' || g, g / 3.0, now() FROM generate_series(1, 1000000) g"
. "$root/bench/lib.sh"
config="{\"type\":\"PostgreSQL\",\"options\":{\"host\":\"$QX_PG_HOST\",\"port\":$QX_PG_PORT,\"user\":\"$QX_PG_USER\",\"password\":\"\",\"database\":\"postgres\",\"tls\":{\"mode\":\"Disabled\",\"config\":{}}}}"
invoke_lines "$config" "$sql" > "$work/commands"
ours=(bash -c "\"\$0\" --data \"\$1\" --raw \"\$2\" < \"\$3\"" "$build/tools/qx-invoke" "$work/data" "$work/reply.bin" "$work/commands")
"${ours[@]}" | grep -q '^bytes ' || { echo "qx-invoke failed: $("${ours[@]}")" >&2; exit 1; }
compare_processes "psql -At" 1.0 "$work/reply.bin" env PGSSLMODE=disable psql -X -h "$QX_PG_HOST" -p "$QX_PG_PORT" \
  -U "$QX_PG_USER" -d postgres -At -c "$sql" -- "${ours[@]}"
