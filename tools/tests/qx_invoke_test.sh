#!/usr/bin/env bash
# qx-invoke end to end: one process, one connection store, one reply line per command.
set -euo pipefail
tool=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-invoke.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

db="$dir/t.db"
config="{\"type\":\"SQLite\",\"options\":{\"path\":\"$db\",\"readonly\":false,\"initial\":null}}"
out=$("$tool" --data "$dir/data" --label w1 <<EOF2
connect {"config":$config}
sql_execute {"sql":"CREATE TABLE t(a INTEGER)"}
sql_execute {"sql":"INSERT INTO t VALUES (5)"}
sql_select {"sql":"SELECT a FROM t"}
get_connections_search
show_settings_window {"tab":"editor"}
EOF2
) || fail "commands failed: $out"
expected='ok null
ok null
ok null
bytes 1301130
ok ""
ok null'
expected=${expected/bytes 1301130/bytes 130113010a0500000000000000}
[ "$out" = "$expected" ] || fail "unexpected replies: $out"

# --raw writes the bytes reply unchanged to the file and prints its size instead of the hex.
out=$("$tool" --data "$dir/data" --label w1 --raw "$dir/reply.bin" <<EOF2
connect {"config":$config}
sql_select {"sql":"SELECT a FROM t"}
EOF2
) || fail "raw run failed: $out"
[ "$out" = $'ok null\nbytes 13' ] || fail "unexpected raw replies: $out"
[ "$(od -An -tx1 -v "$dir/reply.bin" | tr -d ' \n')" = 130113010a0500000000000000 ] || fail "raw bytes differ"

# A failure says err with the text, and the exit status reports it.
set +e
out=$("$tool" --data "$dir/data" sql_query '{"sql":"SELECT 1"}')
status=$?
set -e
[ $status -eq 1 ] || fail "exit status $status"
[ "$out" = 'err "Database not connected"' ] || fail "unexpected: $out"

out=$("$tool" --data "$dir/data" Test '{}' || true)
[ "$out" = 'err "Command Test not found"' ] || fail "unexpected: $out"
# A named pipe whose reader goes away mid-write fails the export with its error; the tool is not ended by
# SIGPIPE (set back to its default here, whatever this script inherited).
long=$(head -c 300000 /dev/zero | tr '\0' x)
qid=$(printf 'create_query {"cid":"c","name":"q","content":"%s"}\n' "$long" | "$tool" --data "$dir/data")
qid=${qid#ok }
fifo="$dir/fifo"
mkfifo "$fifo"
exec 3<>"$fifo"  # a reader there when the tool opens it; read-write, so opening it does not wait
env --default-signal=PIPE "$tool" --data "$dir/data" export_query "{\"qid\":$qid,\"path\":\"$fifo\"}" \
  >"$dir/export.out" 3<&- &
exporter=$!
head -c 1 <&3 >/dev/null  # the export has started: more than the pipe holds waits for the reader
exec 3<&-
set +e
wait "$exporter"
status=$?
set -e
out=$(cat "$dir/export.out")
[ $status -eq 1 ] || fail "export into a pipe without a reader: exit status $status ($out)"
[[ "$out" == 'err "'*"Could not write $fifo: Broken pipe\"" ]] || fail "unexpected: $out"
echo "qx-invoke: all replies as expected"
