#!/usr/bin/env bash
# run-tests.sh BUILD [SANITIZED_TEST...]: every test of BUILD through CTest, then each sanitized test
# executable, against the same test servers (scripts/test.sh starts them). Every run happens; the status
# fails if any of them failed.
set -uo pipefail
build=$1; shift
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 || status=$?
for exe in "$@"; do
  echo "sanitized: ${exe##*/}"
  # From its own folder, as CTest runs it.
  (cd "${exe%/*}" && "./${exe##*/}" --gtest_brief=1) || { echo "sanitized ${exe##*/} failed" >&2; status=1; }
done
exit $status
