#!/usr/bin/env bash
# What the loader does before qx-invoke's main: the libraries only a rare command uses (the Secret Service's,
# fontconfig, and what they bring) are not loaded, and the C and C++ runtimes and libcrypto are the first it
# searches for each symbol (cmake/QxLibrary.cmake, qx_quick_start). The sanitized build keeps its runtime
# first instead.
set -euo pipefail
tool=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

loaded=$(ldd "$tool")
for library in libsecret-1 libgio-2.0 libgobject-2.0 libfontconfig libfreetype; do
  ! grep -q "^\s*$library\.so" <<<"$loaded" || fail "$library is loaded at start"
done

needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -q '^libasan' <<<"$needed" && exit 0
first=$(head -n 5 <<<"$needed" | tr '\n' ' ')
[ "$first" = "libc.so.6 libstdc++.so.6 libm.so.6 libgcc_s.so.1 libcrypto.so.3 " ] ||
  fail "the first libraries searched are $first"
echo "start libraries ok"
