#!/usr/bin/env bash
# The pages' result decoding: 1,000,000 rows × 5 columns written by the core's encoder, fully decoded (every
# value built) in a worker by the pages' decoder and, in the same run, parsed as JSON text of the same rows;
# the lazy index the results worker really uses is reported apart.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/ui/ui_result_maker" "${QX_UI_BENCH_ROWS:-1000000}" "$work/result.bin" "$work/result.json"
cd "$root/ui"
[ -d node_modules ] || npm ci --no-audit --no-fund
npx esbuild src/database/results/store.ts --bundle --format=esm --platform=node --outfile="$work/store.mjs" --log-level=warning
npx esbuild src/database/results/decode.ts --bundle --format=esm --platform=node --outfile="$work/decode.mjs" --log-level=warning
node "$root/bench/ui/decode_bench.mjs" "$work/store.mjs" "$work/decode.mjs" "$work/result.bin" "$work/result.json"
# The dashboard in the real window: a 10,000-row chart among 12 widgets refreshing every 5 s, then 12 tables.
"$root/testing/with-xvfb.sh" dbus-run-session -- python3 "$root/bench/ui/dashboard_bench.py" "$build/shell/quarnetix" "${QX_UI_BENCH_SECONDS:-30}"
# A 10,000,000-character assistant answer from the fake provider: the page's round trips while it comes, and the
# next answer in that chat.
"$root/testing/with-xvfb.sh" dbus-run-session -- python3 "$root/bench/ui/assistant_bench.py" "$build/shell/quarnetix" "${QX_UI_BENCH_ANSWER:-10000000}"
