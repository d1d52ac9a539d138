#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns (int, bigint, double, varchar, datetime) from the test MariaDB over
# loopback, whole process against whole process: qx-invoke connecting and writing the sql_query reply raw,
# against `mariadb --quick -N -B` printing the same rows, both to /dev/null. Medians of interleaved runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
client=(mariadb --no-defaults -h "$QX_MARIADB_HOST" -P "$QX_MARIADB_PORT" -u "$QX_MARIADB_USER" "-p$QX_MARIADB_PASSWORD")
"${client[@]}" -e "CREATE DATABASE IF NOT EXISTS qx_bench; USE qx_bench; DROP TABLE IF EXISTS qx_bench.t;
  CREATE TABLE qx_bench.t (a INT, b BIGINT, c DOUBLE, d VARCHAR(64), e DATETIME);
  INSERT INTO qx_bench.t SELECT seq, seq * 1000003, seq / 7, CONCAT('row ', seq, ' text'),
    '2024-01-01 00:00:00' + INTERVAL seq SECOND FROM seq_1_to_1000000;"
. "$root/bench/lib.sh"
config="{\"type\":\"MariaDB\",\"options\":{\"host\":\"$QX_MARIADB_HOST\",\"port\":$QX_MARIADB_PORT,\"user\":\"$QX_MARIADB_USER\",\"password\":\"$QX_MARIADB_PASSWORD\"}}"
invoke_lines "$config" "SELECT * FROM qx_bench.t" > "$work/commands"
ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
compare_processes "mariadb --quick -N -B" 1.0 "$work/reply.bin" "${client[@]}" --quick -N -B -e "SELECT * FROM qx_bench.t" -- "${ours_cmd[@]}"
"$root/bench/mysql/connects.sh"
