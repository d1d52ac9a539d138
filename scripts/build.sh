#!/usr/bin/env bash
# Configures and builds everything into build/ (or $QX_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
# The pages are built first: the shell embeds ui/dist into the executable.
if [ -f "$root/ui/package.json" ]; then
  (cd "$root/ui" && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; } && npm run --silent build >/dev/null)
fi
werror=OFF; [ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DQX_WERROR=$werror "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
