#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns (int, bigint, nvarchar(40), float, datetime), served pre-encoded
# over TLS on loopback by the fake SQL Server, whole process against whole process: qx-invoke connecting
# and writing the sql_query reply raw, against FreeTDS's bsqldb printing the same rows to /dev/null.
# Medians of interleaved runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
exec 3> >("$build/tds/qx-fake-tds" "$work/ca.pem" --bench 1000000 \
  --known-certs "$work/data/app.quarnetix.desktop/mssql_known_certs" >"$work/port")
trap 'exec 3>&-; rm -rf "$work"' EXIT
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
. "$root/bench/lib.sh"
cat >"$work/freetds.conf" <<CONF
[fake]
  host = localhost
  port = $port
  tds version = 7.4
  encryption = require
  ca file = $work/ca.pem
  client charset = UTF-8
CONF
config="{\"type\":\"MSSQL\",\"options\":{\"host\":\"localhost\",\"port\":$port,\"auth\":{\"type\":\"sqlserver\",\"options\":{\"user\":\"sa\",\"password\":\"Fake#Passw0rd\"}},\"database\":\"bench\"}}"
invoke_lines "$config" "SELECT * FROM bench" > "$work/commands"
export XDG_DATA_HOME=$work/data  # where the fake recorded its certificate as trusted
ours_invoke "$work/commands" "$work/reply.bin" "$work/data"
export FREETDSCONF=$work/freetds.conf
printf 'SELECT * FROM bench\ngo\n' > "$work/query.sql"
compare_processes "bsqldb" 1.0 "$work/reply.bin" \
  --stdin "$work/query.sql" bsqldb -S fake -U sa -P "Fake#Passw0rd" -D bench -q -- "${ours_cmd[@]}"
