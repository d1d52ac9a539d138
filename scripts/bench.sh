#!/usr/bin/env bash
# Builds and runs the benchmarks (bench/*/run.sh), with the test servers they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
export QX_BUILD_DIR=${QX_BUILD_DIR:-$root/build}
"$root/testing/servers.sh" run bash -euo pipefail -c '
  for run in "$1"/bench/*/run.sh; do
    [ -n "$2" ] && [[ "$run" != *"/$2/"* ]] && continue
    echo "== $(basename "$(dirname "$run")")"
    bash "$run"
  done' bench "$root" "${1:-}"
