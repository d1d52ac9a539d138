#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format); prints the files.
# Format them with: git ls-files '*.h' '*.cpp' ':!third_party' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
count=$(git ls-files '*.h' '*.cpp' ':!third_party' | wc -l)
bad=$( (git ls-files -z '*.h' '*.cpp' ':!third_party' |
  xargs -0 -P "$(nproc)" -n 40 clang-format --dry-run -Werror 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u) || true)
if [ -n "$bad" ]; then
  printf '%s\n' "$bad"
  echo "$(printf '%s\n' "$bad" | wc -l) of $count files are not formatted (clang-format $(clang-format --version |
    grep -o '[0-9][0-9.]*' | head -1))" >&2
  exit 1
fi
echo "$count files formatted"
