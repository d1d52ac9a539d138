#!/usr/bin/env bash
# The one command that runs every test: installs what is missing, builds, starts the
# test servers on 127.0.0.1, runs CTest and stops the servers however the run ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
start=$(date +%s)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

cd "$build"
status=0
"$root/testing/servers.sh" run dbus-run-session -- "$root/scripts/with-keyring.sh" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600 || status=$?
echo "tests took $(( $(date +%s) - start )) s"
exit $status
