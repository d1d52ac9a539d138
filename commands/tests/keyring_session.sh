#!/usr/bin/env bash
# Runs a command in a D-Bus session of its own with a fresh, unlocked gnome-keyring Secret Service.
# The password on stdin is empty but must end with a line break: without one no login collection is made.
set -euo pipefail
if [ -z "${QX_KEYRING_SESSION:-}" ]; then
  export QX_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
XDG_DATA_HOME=$(mktemp -d "${TMPDIR:-/tmp}/qx-keyring.XXXXXX")
export XDG_DATA_HOME
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
"$@"
