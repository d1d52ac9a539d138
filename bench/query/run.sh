#!/usr/bin/env bash
# statements_position over a 50 MB SQLite dump against a sqlite3_complete splitter, in one run; then
# statement_readonly over 100 MB of reads, with its time and peak memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"${QX_BUILD_DIR:-$root/build}/bench/query/query_bench"
"${QX_BUILD_DIR:-$root/build}/bench/query/query_bench" 100 readonly
