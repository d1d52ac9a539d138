#!/usr/bin/env bash
# Start-up time of quarnetix beside a minimal WebKitGTK window loading a page of the same size.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${QX_BUILD_DIR:-$here/../../build}
"$here/../../testing/with-xvfb.sh" dbus-run-session -- python3 "$here/startup.py" \
  "$build/shell/quarnetix" "$build/bench/shell/qx_bench_minimal_window"
# Opening a database window, on a SQLite file and on the PostgreSQL and MariaDB test servers.
for kind in sqlite postgres mariadb; do
  "$here/../../testing/with-xvfb.sh" dbus-run-session -- python3 "$here/window_open.py" "$build/shell/quarnetix" "$kind"
done
