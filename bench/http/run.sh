#!/usr/bin/env bash
# A 200 MB body from a local server through the HTTP client into memory, beside curl writing it to /dev/null.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
/usr/bin/python3 "$root/bench/http/compare.py" "$build/bench/http/http_get" "$build/bench/http/http_body_server" $((200 * 1000 * 1000))
bash "$root/bench/http/engines.sh"
