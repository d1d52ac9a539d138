#!/usr/bin/env bash
# Reads 10,000 stored settings texts with our reader and parses the same texts with nlohmann::json,
# side by side in one process; fails when our reader is the slower one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
"$build/bench/settings/settings_bench"
