#!/usr/bin/env bash
# qx-invoke against the SQL services fake as a program: test, connect, every SQL command and the read-only
# refusals on remote Turso, rqlite (Basic credentials), Cloudflare D1, Workers Analytics Engine and R2 SQL.
set -euo pipefail
tool=$1
fake=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-services.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$fake" --token tok --user bob --password 'p w' >"$dir/port" &
pid=$!
for _ in $(seq 200); do [ -s "$dir/port" ] && break; sleep 0.05; done
port=$(cat "$dir/port")
[ -n "$port" ] || fail "the fake did not start"
origin="http://127.0.0.1:$port"
export QX_CLOUDFLARE_API_ORIGIN=$origin

turso="{\"type\":\"Turso\",\"options\":{\"database\":{\"type\":\"remote\",\"options\":{\"url\":\"$origin\",\"token\":\"tok\"}},\"readonly\":false,\"initial\":null}}"
rqlite="{\"type\":\"Rqlite\",\"options\":{\"https\":false,\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"bob\",\"password\":\"p w\",\"allow_invalid_certs\":false,\"readonly\":false,\"proxy\":null}}"
d1="{\"type\":\"Cloudflare D1\",\"options\":{\"account_id\":\"acc\",\"database_id\":\"db\",\"api_token\":\"tok\",\"api_origin\":\"$origin\",\"readonly\":false}}"
wae="{\"type\":\"Workers Analytics Engine\",\"options\":{\"account_id\":\"acc\",\"api_token\":\"tok\",\"readonly\":false}}"
r2="{\"type\":\"R2 SQL\",\"options\":{\"account_id\":\"acc\",\"bucket_name\":\"b\",\"api_token\":\"tok\",\"readonly\":true}}"

# The three writable services share the fake's one database: each adds its own table.
for kind in turso rqlite d1; do
  config=${!kind}
  out=$("$tool" --data "$dir/data" --label w1 <<EOF2 || true
test {"config":$config}
connect {"config":$config}
sql_execute {"sql":"CREATE TABLE $kind(a INTEGER)"}
sql_transaction {"sqls":["INSERT INTO $kind VALUES (5)","INSERT INTO $kind VALUES (6)"]}
sql_select {"sql":"SELECT a FROM $kind WHERE a = 5"}
sql_batch_insert {"options":{"entry":"$kind","columns":[{"name":"a","values":[{"type":"Custom","options":{"value":"7","raw":true}}]}],"count":250}}
sql_select {"sql":"SELECT count(*) FROM $kind"}
sql_execute {"sql":"NOT SQL"}
close
EOF2
)
  version='ok null'
  [ "$kind" = rqlite ] && version='ok "rqlite: v8.36.1, SQLite: v3.'
  syntax='err "Code: SQLITE_ERROR, Message: near \"NOT\": syntax error"'
  [ "$kind" = rqlite ] && syntax='err "Response: near \"NOT\": syntax error"'
  [ "$kind" = d1 ] && syntax='err "Response: HTTP Status: 400 Bad Request, Code: 7500, Message: near \"NOT\": syntax error"'
  first=$(head -1 <<<"$out")
  [[ "$first" == "$version"* ]] || fail "$kind test: $first"
  rest=$(tail -n +2 <<<"$out")
  expected="ok null
ok null
ok null
bytes 130113010a0500000000000000
ok null
bytes 130113010afc00000000000000
$syntax
ok null"
  [ "$rest" = "$expected" ] || fail "$kind: unexpected replies: $rest"
done

out=$("$tool" --data "$dir/data" --label w2 <<EOF2 || true
test {"config":$wae}
connect {"config":$wae}
sql_select {"sql":"SELECT 1"}
sql_execute {"sql":"INSERT"}
sql_transaction {"sqls":["INSERT"]}
sql_batch_insert {"options":{"entry":"t","columns":[{"name":"a","values":[{"type":"Custom","options":{"value":"7","raw":true}}]}],"count":0}}
test {"config":$r2}
connect {"config":$r2}
sql_select {"sql":"SHOW TABLES"}
sql_execute {"sql":"INSERT"}
sql_transaction {"sqls":["INSERT"]}
sql_batch_insert {"options":{"entry":"t","columns":[{"name":"a","values":[{"type":"Custom","options":{"value":"7","raw":true}}]}],"count":0}}
EOF2
)
wae_ro='err "Response: Workers Analytics Engine is read-only."'
r2_ro='err "R2 SQL is read-only."'
expected="ok null
ok null
bytes 1300
$wae_ro
$wae_ro
$wae_ro
ok null
ok null
bytes 1300
$r2_ro
$r2_ro
$r2_ro"
[ "$out" = "$expected" ] || fail "read-only services: unexpected replies: $out"
echo "qx-invoke over the SQL services: all replies as expected"
