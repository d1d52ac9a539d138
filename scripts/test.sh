#!/usr/bin/env bash
# The one command that runs every test: installs what is missing, builds, starts the
# test servers on 127.0.0.1, runs CTest and stops the servers however the run ends.
# Unit test executables then run once more from build-asan, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (QX_SANITIZE), where any report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
sanitized=${QX_SANITIZED_BUILD_DIR:-$root/build-asan}
start=$(date +%s)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
built=$(date +%s)
echo "build took $(( built - start )) s"
werror=OFF; [ -n "${CI:-}" ] && werror=ON
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$sanitized" -G Ninja -DQX_WERROR=$werror -DQX_SANITIZE=ON >/dev/null
# Every unit test program (qx_test), as CMake lists them in unit_tests.txt, so a new one joins by itself. Not
# among them: the window tests, and commands_keychain_test, which needs a keyring session of its own
# (commands/tests/keyring_session.sh) and runs under CTest only.
cmake --build "$sanitized" --parallel "$(nproc)" --target qx_unit_tests
mapfile -t sanitized_tests < "$sanitized/unit_tests.txt"
[ "${#sanitized_tests[@]}" -gt 0 ] || { echo "unit_tests.txt lists no program" >&2; exit 1; }
echo "sanitized build took $(( $(date +%s) - built )) s"

status=0
"$root/testing/servers.sh" run dbus-run-session -- "$root/scripts/with-keyring.sh" \
  "$root/scripts/run-tests.sh" "$build" "${sanitized_tests[@]}" || status=$?
echo "tests took $(( $(date +%s) - start )) s"
exit $status
