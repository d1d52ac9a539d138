#!/bin/sh
# Runs a command with DISPLAY set to an Xvfb of its own, stopped after it.
#
#   testing/with-xvfb.sh <command> [args...]
#
# Xvfb chooses a free display number itself and says which (-displayfd). `xvfb-run -a` chooses one by looking
# for lock files first, so two runs started together can choose the same number, and one program then fails with
# "cannot open display".
set -eu
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill "$server" 2>/dev/null || :; wait "$server" 2>/dev/null || :; rm -rf "$dir"' EXIT INT TERM

# The number arrives, followed by a new line, once the server accepts clients.
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 600 ]; then
    echo "with-xvfb: Xvfb did not start" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
unset XAUTHORITY
"$@"
