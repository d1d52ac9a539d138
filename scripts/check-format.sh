#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format); prints the files.
# Format them with: git ls-files '*.h' '*.cpp' ':!third_party' | xargs clang-format-14 -i
# Another major version formats the same file differently, so only the pinned one is trusted
# (scripts/packages.txt installs it); CLANG_FORMAT names another binary of that version.
set -euo pipefail
cd "$(dirname "$0")/.."
pinned=14
tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
  tool=clang-format-$pinned
  command -v "$tool" >/dev/null || tool=clang-format
fi
if ! command -v "$tool" >/dev/null; then
  echo "format_check needs clang-format $pinned: none found; install it with scripts/install-deps.sh" >&2
  exit 1
fi
version=$( ("$tool" --version 2>/dev/null | grep -o 'version [0-9][0-9.]*' | head -1 | cut -d' ' -f2) || true)
if [ "${version%%.*}" != "$pinned" ]; then
  echo "format_check needs clang-format $pinned; $tool is ${version:-of an unknown version}" \
    "(install clang-format-$pinned with scripts/install-deps.sh, or set CLANG_FORMAT)" >&2
  exit 1
fi
count=$(git ls-files '*.h' '*.cpp' ':!third_party' | wc -l)
bad=$( (git ls-files -z '*.h' '*.cpp' ':!third_party' |
  xargs -0 -P "$(nproc)" -n 40 "$tool" --dry-run -Werror 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u) || true)
if [ -n "$bad" ]; then
  printf '%s\n' "$bad"
  echo "$(printf '%s\n' "$bad" | wc -l) of $count files are not formatted (clang-format $version)" >&2
  exit 1
fi
echo "$count files formatted"
