#!/usr/bin/env bash
# A table page's apply of 1,000 one-row edits with their counts checked against the same apply without, on
# PostgreSQL and MariaDB, with no added latency and with 2 ms per round trip (an in-process relay).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
: "${QX_PG_HOST:?run under testing/servers.sh}"
"$build/bench/apply/qx_bench_apply" "${QX_BENCH_ROUNDS:-7}" 2
