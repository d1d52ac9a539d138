#!/usr/bin/env bash
# qx-invoke against the Kestrune test server as a program: test, connect, the SQL commands and close.
set -euo pipefail
tool=$1
server=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-kestrune.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$server" --password pw >"$dir/port" &
pid=$!
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
port=$(cat "$dir/port")
[ -n "$port" ] || fail "the test server did not start"

options="\"host\":\"127.0.0.1\",\"port\":$port,\"path\":\"$dir/k.db\",\"readonly\":false,\"initial\":null,\"proxy\":null"
config="{\"type\":\"Kestrune\",\"options\":{$options,\"password\":\"pw\"}}"
wrong="{\"type\":\"Kestrune\",\"options\":{$options,\"password\":\"nope\"}}"
out=$("$tool" --data "$dir/data" --label w1 <<EOF2 || true
connect {"config":$config}
sql_execute {"sql":"CREATE TABLE t(a INTEGER)"}
sql_transaction {"sqls":["INSERT INTO t VALUES (5)","INSERT INTO t VALUES (6)"]}
sql_select {"sql":"SELECT a FROM t WHERE a = 5"}
sql_execute {"sql":"NOT SQL"}
close
sql_select {"sql":"SELECT 1"}
test {"config":$wrong}
EOF2
)
expected='ok null
ok null
ok null
bytes 130113010a0500000000000000
err "Response: near \"NOT\": syntax error"
ok null
err "Database not connected"
err "Response: Authentication failed: wrong password"'
[ "$out" = "$expected" ] || fail "unexpected replies: $out"

out=$("$tool" --data "$dir/data" test "{\"config\":$config}")
case "$out" in
  'ok "SQLite version: 3.'*) ;;
  *) fail "unexpected test reply: $out" ;;
esac
echo "qx-invoke over Kestrune: all replies as expected"
