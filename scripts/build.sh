#!/usr/bin/env bash
# Configures and builds everything into build/ (or $QX_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
# The pages are built first: the shell embeds ui/dist into the executable. npm ci runs again whenever the
# lock file is newer than what is installed.
if [ -f "$root/ui/package.json" ]; then
  (
    cd "$root/ui"
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      npm ci --no-audit --no-fund --loglevel=error
    fi
    out=$(npm run --silent build 2>&1) || { printf '%s\n' "$out" >&2; echo "page build failed" >&2; exit 1; }
  )
fi
werror=OFF; [ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DQX_WERROR=$werror "$@" >/dev/null
cmake --build "$build" --parallel "${QX_JOBS:-$(nproc)}"
