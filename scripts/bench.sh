#!/usr/bin/env bash
# Builds and runs the benchmarks (bench/*/run.sh), with the test servers they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
servers=$(mktemp -d /tmp/qx-servers.XXXXXX)
trap '"$root/testing/servers.sh" stop "$servers"' EXIT
"$root/testing/servers.sh" start "$servers"
set -a; . "$servers/env"; set +a
export QX_BUILD_DIR=${QX_BUILD_DIR:-$root/build}
for run in "$root"/bench/*/run.sh; do
  [ -n "${1:-}" ] && [[ "$run" != *"/$1/"* ]] && continue
  echo "== $(basename "$(dirname "$run")")"
  bash "$run"
done
