#!/usr/bin/env bash
# qx-invoke against the fake Databricks warehouse as a program: test, connect, the SQL commands and close,
# and the statement texts the warehouse saw.
set -euo pipefail
tool=$1
warehouse=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-databricks.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkfifo "$dir/stdin"
"$warehouse" --log "$dir/seen" --rows 3 --pages 2 <"$dir/stdin" >"$dir/port" &
pid=$!
exec 4>"$dir/stdin"
for _ in $(seq 200); do [ -s "$dir/port" ] && break; sleep 0.05; done
port=$(cat "$dir/port")
[ -n "$port" ] || fail "the fake warehouse did not start"

config="{\"type\":\"Databricks\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\
\"http_path\":\"/sql/1.0/warehouses/w\",\"auth\":{\"type\":\"token\",\"options\":{\"token\":\"dapi\"}},\
\"catalog\":null,\"schema\":\"main\",\"allow_invalid_certs\":false,\"readonly\":false,\"proxy\":null}}"
out=$("$tool" --data "$dir/data" --label w1 <<EOF2 || true
test {"config":$config}
connect {"config":$config}
sql_query {"sql":"SELECT bench"}
sql_execute {"sql":"UPDATE t SET a = 1"}
sql_transaction {"sqls":["INSERT INTO t VALUES (1)","fail now"]}
sql_transaction {"sqls":["DELETE FROM t"]}
close
sql_execute {"sql":"SELECT 1"}
EOF2
)
mapfile -t replies <<<"$out"
[ "${replies[0]}" = 'ok "Apache Spark: 3.5.0\nDatabricks Runtime: 15.4\nDatabricks SQL: null"' ] ||
  fail "test: ${replies[0]}"
[ "${replies[1]}" = 'ok null' ] || fail "connect: ${replies[1]}"
case "${replies[2]}" in bytes\ *) ;; *) fail "sql_query: ${replies[2]}" ;; esac
[ "${replies[3]}" = 'ok null' ] || fail "sql_execute: ${replies[3]}"
[ "${replies[4]}" = 'err "Operation failed: cannot run fail now"' ] || fail "sql_transaction: ${replies[4]}"
[ "${replies[5]}" = 'ok null' ] || fail "one-text transaction: ${replies[5]}"
[ "${replies[6]}" = 'ok null' ] || fail "close: ${replies[6]}"
[ "${replies[7]}" = 'err "Database not connected"' ] || fail "after close: ${replies[7]}"

seen=$(grep -v 'Databricks SQL' "$dir/seen")
expected='"SELECT bench"
"UPDATE t SET a = 1"
"BEGIN TRANSACTION"
"INSERT INTO t VALUES (1)"
"fail now"
"ROLLBACK TRANSACTION"
"DELETE FROM t"'
[ "$seen" = "$expected" ] || fail "the warehouse saw: $seen"
echo "qx-invoke over Databricks: all replies as expected"
