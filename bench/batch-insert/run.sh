#!/usr/bin/env bash
# 1,000,000 generated rows of five columns (integer, text of 8 to 32 characters, e-mail, date and time, UUID)
# through sql_batch_insert, whole process against whole process: qx-invoke connecting and inserting, against the
# engine's own client (psql's own binary) running INSERT ... SELECT from a series, on a SQLite file, the test
# PostgreSQL and the test MariaDB, both writing their output to /dev/null. The table is made anew (untimed) before
# every run, after checking that the run before it left every row; medians of interleaved runs. Then the
# generator's own rate: sql_export_batch_insert of the same rows to /dev/null.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
rows=${QX_BENCH_ROWS:-1000000}
export QX_BENCH_ROUNDS=${QX_BENCH_ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib.sh"
invoke=("$build/tools/qx-invoke" --data "$work/data")

columns='[{"name":"i","values":[{"type":"RandomInteger","options":{"min":1,"max":1000000000}}]},
{"name":"s","values":[{"type":"RandomText","options":{"min":8,"max":32}}]},{"name":"e","values":[{"type":"RandomEmail"}]},
{"name":"d","values":[{"type":"RandomDatetime"}]},{"name":"u","values":[{"type":"RandomUuid"}]}]'
columns=$(printf '%s' "$columns" | tr -d '\n')
options="{\"entry\":\"bench_rows\",\"columns\":$columns,\"count\":$rows}"

# The engine being compared: `client` (its client, taking one SQL text last) and `create` (the SQL that makes the
# table anew), set before each compare.
client=() create=""
rows_left() {
  local left; left=$("${client[@]}" "SELECT count(*) FROM bench_rows")
  [ "$left" = "$rows" ] || { echo "a run left $left rows in bench_rows, not $rows" >&2; exit 1; }
}
fresh_table() { rows_left; "${client[@]}" "$create"; }

# compare NAME GOAL CONFIG INSERT_SQL: one untimed run of ours (its reply checked), then the timed ones.
compare() {
  local name=$1 goal=$2 config=$3 insert=$4
  printf 'connect {"config":%s}\nsql_batch_insert {"options":%s}\n' "$config" "$options" > "$work/commands"
  "${client[@]}" "$create"
  local out; out=$("${invoke[@]}" < "$work/commands") || { echo "$name: sql_batch_insert failed: $out" >&2; exit 1; }
  compare_processes "$name: INSERT ... SELECT" "$goal" - --before fresh_table "${client[@]}" "$insert" -- \
    --stdin "$work/commands" "${invoke[@]}"
  rows_left
}

db="$work/bench.db"
client=(sqlite3 "$db")
create="DROP TABLE IF EXISTS bench_rows; VACUUM; CREATE TABLE bench_rows (i INTEGER, s TEXT, e TEXT, d DATETIME, u TEXT)"
compare SQLite 4 "{\"type\":\"SQLite\",\"options\":{\"path\":\"$db\",\"readonly\":false,\"initial\":null}}" \
  "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < $rows)
   INSERT INTO bench_rows SELECT abs(random()) % 1000000000, substr(hex(randomblob(16)), 1, 8 + abs(random()) % 25),
   lower(hex(randomblob(5))) || '@example.com', datetime(abs(random()) % 4102444800, 'unixepoch'),
   lower(hex(randomblob(16))) FROM n"

client=(env PGSSLMODE=disable "$(psql_binary)" -X -q -At -h "$QX_PG_HOST" -p "$QX_PG_PORT" -U "$QX_PG_USER" -d postgres
  -v ON_ERROR_STOP=1 -c)
create="DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (i bigint, s text, e text, d timestamp, u uuid)"
compare PostgreSQL 2.5 "{\"type\":\"PostgreSQL\",\"options\":{\"host\":\"$QX_PG_HOST\",\"port\":$QX_PG_PORT,\"user\":\"$QX_PG_USER\",\"password\":\"\",\"database\":\"postgres\",\"readonly\":false,\"initial\":null,\"tls\":{\"mode\":\"Disabled\",\"config\":{\"cert\":null,\"key\":null,\"ca\":null}},\"proxy\":null}}" \
  "INSERT INTO bench_rows SELECT (random() * 1e9)::bigint, substr(md5(random()::text), 1, 8 + (random() * 24)::int),
   substr(md5(random()::text), 1, 10) || '@example.com', timestamp '1900-01-01' + random() * interval '200 years',
   gen_random_uuid() FROM generate_series(1, $rows)"
"${client[@]}" "DROP TABLE IF EXISTS bench_rows"

client=(mariadb --no-defaults -h "$QX_MARIADB_HOST" -P "$QX_MARIADB_PORT" -u "$QX_MARIADB_USER" "-p$QX_MARIADB_PASSWORD"
  -N -B qx_bench -e)
mariadb --no-defaults -h "$QX_MARIADB_HOST" -P "$QX_MARIADB_PORT" -u "$QX_MARIADB_USER" "-p$QX_MARIADB_PASSWORD" \
  -e "CREATE DATABASE IF NOT EXISTS qx_bench"
create="DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (i BIGINT, s VARCHAR(32), e VARCHAR(64), d DATETIME, u CHAR(36))"
compare MariaDB 2.5 "{\"type\":\"MariaDB\",\"options\":{\"host\":\"$QX_MARIADB_HOST\",\"port\":$QX_MARIADB_PORT,\"user\":\"$QX_MARIADB_USER\",\"password\":\"$QX_MARIADB_PASSWORD\",\"database\":\"qx_bench\",\"readonly\":false,\"initial\":null,\"tls\":{\"mode\":\"Disabled\",\"config\":{\"cert\":null,\"key\":null,\"ca\":null}},\"proxy\":null}}" \
  "INSERT INTO bench_rows SELECT FLOOR(RAND() * 1e9), SUBSTR(MD5(RAND()), 1, 8 + FLOOR(RAND() * 25)),
   CONCAT(SUBSTR(MD5(RAND()), 1, 10), '@example.com'), '1900-01-01' + INTERVAL FLOOR(RAND() * 6311390400) SECOND, UUID()
   FROM seq_1_to_$rows"

start=$(date +%s%N)
"${invoke[@]}" sql_export_batch_insert "{\"path\":\"/dev/null\",\"options\":$options}" > /dev/null
elapsed=$(( $(date +%s%N) - start ))
awk -v n="$rows" -v ns="$elapsed" 'BEGIN { printf "generator: %d rows to /dev/null in %.2f s, %.0f rows/s (process start included)\n", n, ns / 1e9, n / (ns / 1e9) }'
