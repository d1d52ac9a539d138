#!/usr/bin/env bash
# 1,000,000 rows x 5 columns through the real program's database window under Xvfb (WebKit's WebDriver), on
# SQLite, PostgreSQL and MariaDB, beside qx-invoke --raw of the same query and the minimal WebKitGTK program
# carrying the same bytes (scheme_probe.cpp). Needs the test servers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${QX_BUILD_DIR:-$here/../../build}
"$here/../../testing/with-xvfb.sh" dbus-run-session -- python3 "$here/window_bench.py" "$build/shell/quarnetix" "$build/tools/qx-invoke" \
  "$build/bench/window/qx_bench_scheme_probe" "$@"
