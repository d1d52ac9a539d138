#!/usr/bin/env bash
# 200 x (connect, SELECT 1, close) to the test MariaDB over loopback: mysql/'s open_connection, its connect
# deadline included, against the same calls made on the MariaDB library directly, whole process against whole
# process. Medians of 7 interleaved runs, the order alternated; the ratio and peak memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
bench=$build/bench/mysql/mysql_connects_bench
. "$root/bench/lib.sh"
QX_BENCH_ROUNDS=${QX_BENCH_ROUNDS:-7} compare_processes "200 connects on the library alone" 1.1 - \
  "$bench" library 200 -- "$bench" ours 200
