#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exe=${QX_BUILD_DIR:-$root/build}/shell/quarnetix
if [ ! -x "$exe" ]; then
  echo "The Quarnetix window is not built yet: only the core libraries and their tests exist so far."
  exit 0
fi
# Driver libraries come from this build's origin tree, through the same checked download path as any other.
export QX_DRIVER_ORIGIN=${QX_DRIVER_ORIGIN:-file://${QX_BUILD_DIR:-$root/build}/driver-origin}
exec "$exe" "$@"
