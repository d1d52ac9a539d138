#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns (int, bigint, double, varchar, datetime) from the test MariaDB over
# loopback: the sql_query reply path (statement to encoded bytes) against `mariadb -N -B -e` printing the same
# rows to /dev/null. Best of five runs each; each of ours is a fresh process, as the client is.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
bin="$build/bench/mysql/qx_bench_mysql_query"
"$bin" --create

. "$root/bench/lib.sh"
compare_reply "mariadb client" client "" mariadb --no-defaults -h "$QX_MARIADB_HOST" -P "$QX_MARIADB_PORT" \
  -u "$QX_MARIADB_USER" "-p$QX_MARIADB_PASSWORD" -N -B -e "SELECT * FROM qx_bench.t" -- "$bin" --query
