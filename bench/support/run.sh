#!/usr/bin/env bash
# Our base64 and async mutex beside their references (OpenSSL's base64 block codec, an Asio strand).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
"$build/bench/support/support_bench" --benchmark_min_time=0.2 "$@"
