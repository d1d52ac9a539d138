#!/usr/bin/env bash
# Runs a command inside the current D-Bus session with an unlocked Secret Service
# (gnome-keyring with an empty password), so keychain tests use the real thing.
set -euo pipefail
if [[ -z ${XDG_DATA_HOME:-} ]]; then
  XDG_DATA_HOME=$(mktemp -d /tmp/qx-keyring.XXXXXX)
  export XDG_DATA_HOME
  trap 'rm -rf "$XDG_DATA_HOME"' EXIT
fi
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
fi
"$@"
