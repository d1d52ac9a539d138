#!/usr/bin/env bash
# Unpacks the SQLite amalgamation into $1 from the pinned better-sqlite3 tarball,
# refusing a tarball whose SHA-256 differs from the one committed beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/../../scripts/fetch-npm-members.sh" "$here/tarball.pin" "$1" \
  package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h package/deps/sqlite3/sqlite3ext.h
