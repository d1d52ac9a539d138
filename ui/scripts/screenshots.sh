#!/usr/bin/env bash
# Renders the demo build of the pages, light and dark, into docs/screenshots/ with headless
# Chromium and into docs/screenshots/webkitgtk/ with the real WebKitGTK under Xvfb
# (needs chromium, xvfb, python3-gi, python3-gi-cairo, gir1.2-webkit2-4.1).
set -euo pipefail
ui=$(cd "$(dirname "$0")/.." && pwd)
out=$ui/../docs/screenshots
mkdir -p "$out/webkitgtk"
cd "$ui"
npx vite build --mode demo >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory dist-demo >/dev/null 2>&1 &
server=$!
trap 'kill $server' EXIT
sleep 1
shoot() { # name page size scheme
  local flags=()
  [ "$4" = dark ] && flags=(--force-dark-mode --blink-settings=preferredColorScheme=0)
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    "${flags[@]}" --virtual-time-budget=3000 --window-size="$3" \
    --screenshot="$out/$1-$4.png" "http://127.0.0.1:$port/$2" >/dev/null 2>&1
  xvfb-run -a /usr/bin/python3 "$ui/scripts/webkit-shot.py" "http://127.0.0.1:$port/$2" \
    "$out/webkitgtk/$1-$4.png" "${3%,*}" "${3#*,}" "$4"
}
for scheme in light dark; do
  shoot connections "connections.html#select" 860,560 "$scheme"
  shoot connections-new "connections.html#new" 860,560 "$scheme"
  shoot settings-general "settings.html#tab=general" 760,520 "$scheme"
  shoot settings-table "settings.html#tab=table" 760,520 "$scheme"
  shoot settings-providers "settings.html#tab=providers" 760,520 "$scheme"
done
ls "$out" "$out/webkitgtk"
