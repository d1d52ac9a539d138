#!/usr/bin/env bash
# Builds one libFuzzer target with clang (CMake's compiler is GCC, which has no libFuzzer) and runs
# it for a bounded time, from the committed seeds and the hostile ones hostile_seeds.py (or
# $QX_FUZZ_HOSTILE) writes. A crash,
# sanitizer report, leak or input slower than 5 s fails the run.
# usage: run.sh WORK_DIR SECONDS TARGET.cpp [SOURCES...]
# QX_FUZZ_SEEDS names another seed folder; QX_FUZZ_LIBS adds libraries to the link ("-lidn2"). Every target
# has hostile seeds that reach its parser's length and depth limits.
set -euo pipefail
work=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/corpus" "$work/obj"
# Asio's settings are the CMake build's (cmake/QxDependencies.cmake); with clang, Asio looks for co_await only
# in libc++, so it is stated here (clang has it with libstdc++'s <coroutine>). Clang 14 cannot emit the
# function-type check's prologue for coroutines under coverage ("Cannot represent a difference across
# sections"), so that one check is off.
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
  -fno-sanitize-recover=undefined -I"$root"
  -DASIO_STANDALONE -DASIO_NO_DEPRECATED -DASIO_HAS_STD_ALIGNED_ALLOC=1 -DASIO_DISABLE_AWAITABLE_FRAME_RECYCLING
  -DASIO_HAS_CO_AWAIT=1)
cxx=(clang++)
command -v ccache >/dev/null && cxx=(ccache clang++)
# One object per source, so that ccache serves the unchanged ones on the next run.
objects=()
for src in "$@"; do
  obj="$work/obj/$(echo "$src" | sed 's|^'"$root"'/||; s|/|_|g').o"
  objects+=("$obj")
  rm -f "$obj"
  "${cxx[@]}" "${flags[@]}" -c "$src" -o "$obj" &
done
wait
for obj in "${objects[@]}"; do [ -f "$obj" ] || { echo "compile failed: $obj" >&2; exit 1; }; done
# shellcheck disable=SC2086
clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" ${QX_FUZZ_LIBS:-} -o "$work/fuzzer"
cd "$work"
# Half the time on small inputs from the committed seeds, where runs are fast (up to 64 KiB, past the readers'
# depth limits and the lengths they keep inline); half with a cap that lets inputs reach far past every length
# limit (1 MiB) from hostile seeds, where each run is slow.
half=$(( (seconds + 1) / 2 ))
# The time-out per input finds hangs: 5 s for small inputs; 30 s for the hostile ones, which take seconds each
# under the sanitizers when the machine is busy, while a parse that grows with the square of 1 MiB takes minutes.
fuzz() {
  local timeout=$1
  shift
  ./fuzzer -max_total_time="$half" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 "$@" 2>&1 | tail -n 25
  return "${PIPESTATUS[0]}"
}
# QX_FUZZ_HOSTILE names a script that writes the hostile seeds of another target into the folder given.
python3 "${QX_FUZZ_HOSTILE:-$root/json/fuzz/hostile_seeds.py}" hostile
mkdir -p corpus-deep
fuzz 5 -max_len=65536 corpus "${QX_FUZZ_SEEDS:-$root/json/fuzz/seeds}"
fuzz 30 -max_len=1048576 corpus-deep hostile
