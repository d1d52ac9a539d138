#!/usr/bin/env bash
# Builds one libFuzzer target with clang (CMake's compiler is GCC, which has no libFuzzer) and runs
# it for a bounded time. A crash, sanitizer report, leak or input slower than 5 s fails the run.
# usage: run.sh WORK_DIR SECONDS TARGET.cpp [SOURCES...]
set -euo pipefail
work=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$@" -o "$work/fuzzer"
cd "$work"
./fuzzer -max_total_time="$seconds" -max_len=8192 -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
  corpus "$root/json/fuzz/seeds" 2>&1 | tail -n 25
exit "${PIPESTATUS[0]}"
