#!/usr/bin/env bash
# 1,000,000 generated rows of five columns (integer, text of 8 to 32 characters, e-mail, date and time, UUID)
# through sql_batch_insert, whole process against whole process: qx-invoke connecting and inserting, against the
# engine's own client running INSERT ... SELECT from a series, on a SQLite file, the test PostgreSQL and the test
# MariaDB. The table is emptied (untimed) before every run; medians of interleaved runs. Then the generator's
# own rate: sql_export_batch_insert of the same rows to /dev/null.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
rows=${QX_BENCH_ROWS:-1000000}
rounds=${QX_BENCH_ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib.sh"
invoke=("$build/tools/qx-invoke" --data "$work/data")

columns='[{"name":"i","values":[{"type":"RandomInteger","options":{"min":1,"max":1000000000}}]},
{"name":"s","values":[{"type":"RandomText","options":{"min":8,"max":32}}]},{"name":"e","values":[{"type":"RandomEmail"}]},
{"name":"d","values":[{"type":"RandomDatetime"}]},{"name":"u","values":[{"type":"RandomUuid"}]}]'
columns=$(printf '%s' "$columns" | tr -d '\n')
options="{\"entry\":\"bench_rows\",\"columns\":$columns,\"count\":$rows}"

# Prints "seconds peak_kib" of a command whose output is discarded.
timed() { { /usr/bin/time -f '%e %M' "$@" > /dev/null; } 2>&1 | tail -n 1; }
median() { sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }

# compare NAME GOAL RESET REFERENCE CONFIG: RESET and REFERENCE are shell texts run by bash.
compare() {
  local name=$1 goal=$2 reset=$3 reference=$4 config=$5 ref=() ours=()
  printf 'connect {"config":%s}\nsql_batch_insert {"options":%s}\n' "$config" "$options" > "$work/commands"
  for _ in $(seq "$rounds"); do
    bash -c "$reset"; ref+=("$(timed bash -c "$reference")")
    bash -c "$reset"; ours+=("$(timed bash -c '"$0" "$1" "$2" < "$3" > "$4"' "${invoke[@]}" "$work/commands" "$work/out")")
    if grep -q '^err' "$work/out"; then echo "$name: sql_batch_insert failed: $(cat "$work/out")" >&2; exit 1; fi
  done
  local ref_s ref_kb ours_s ours_kb
  read -r ref_s ref_kb < <(printf '%s\n' "${ref[@]}" | median)
  read -r ours_s ours_kb < <(printf '%s\n' "${ours[@]}" | median)
  echo "$name: INSERT ... SELECT ${ref_s} s; sql_batch_insert ${ours_s} s, peak $((ours_kb / 1024)) MiB (medians of $rounds)"
  ratio_verdict "$name: time ratio" "$ours_s" "$ref_s" "$goal"
}

db="$work/bench.db"
compare SQLite 4 \
  "rm -f '$db'; sqlite3 '$db' 'CREATE TABLE bench_rows (i INTEGER, s TEXT, e TEXT, d DATETIME, u TEXT)'" \
  "sqlite3 '$db' \"WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < $rows)
     INSERT INTO bench_rows SELECT abs(random()) % 1000000000, substr(hex(randomblob(16)), 1, 8 + abs(random()) % 25),
     lower(hex(randomblob(5))) || '@example.com', datetime(abs(random()) % 4102444800, 'unixepoch'),
     lower(hex(randomblob(16))) FROM n\"" \
  "{\"type\":\"SQLite\",\"options\":{\"path\":\"$db\",\"readonly\":false,\"initial\":null}}"

pg=(psql -X -q -h "$QX_PG_HOST" -p "$QX_PG_PORT" -U "$QX_PG_USER" -d postgres -v ON_ERROR_STOP=1)
compare PostgreSQL 2.5 \
  "${pg[*]} -c 'DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (i bigint, s text, e text, d timestamp, u uuid)'" \
  "${pg[*]} -c \"INSERT INTO bench_rows SELECT (random() * 1e9)::bigint, substr(md5(random()::text), 1, 8 + (random() * 24)::int),
     substr(md5(random()::text), 1, 10) || '@example.com', timestamp '1900-01-01' + random() * interval '200 years',
     gen_random_uuid() FROM generate_series(1, $rows)\"" \
  "{\"type\":\"PostgreSQL\",\"options\":{\"host\":\"$QX_PG_HOST\",\"port\":$QX_PG_PORT,\"user\":\"$QX_PG_USER\",\"password\":\"\",\"database\":\"postgres\",\"readonly\":false,\"initial\":null,\"tls\":{\"mode\":\"Disabled\",\"config\":{\"cert\":null,\"key\":null,\"ca\":null}},\"proxy\":null}}"

my=(mariadb --no-defaults -h "$QX_MARIADB_HOST" -P "$QX_MARIADB_PORT" -u "$QX_MARIADB_USER" "-p$QX_MARIADB_PASSWORD")
"${my[@]}" -e "CREATE DATABASE IF NOT EXISTS qx_bench"
compare MariaDB 2.5 \
  "${my[*]} qx_bench -e 'DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (i BIGINT, s VARCHAR(32), e VARCHAR(64), d DATETIME, u CHAR(36))'" \
  "${my[*]} qx_bench -e \"INSERT INTO bench_rows SELECT FLOOR(RAND() * 1e9), SUBSTR(MD5(RAND()), 1, 8 + FLOOR(RAND() * 25)),
     CONCAT(SUBSTR(MD5(RAND()), 1, 10), '@example.com'), '1900-01-01' + INTERVAL FLOOR(RAND() * 6311390400) SECOND, UUID()
     FROM seq_1_to_$rows\"" \
  "{\"type\":\"MariaDB\",\"options\":{\"host\":\"$QX_MARIADB_HOST\",\"port\":$QX_MARIADB_PORT,\"user\":\"$QX_MARIADB_USER\",\"password\":\"$QX_MARIADB_PASSWORD\",\"database\":\"qx_bench\",\"readonly\":false,\"initial\":null,\"tls\":{\"mode\":\"Disabled\",\"config\":{\"cert\":null,\"key\":null,\"ca\":null}},\"proxy\":null}}"

start=$(date +%s%N)
"${invoke[@]}" sql_export_batch_insert "{\"path\":\"/dev/null\",\"options\":$options}" > /dev/null
elapsed=$(( $(date +%s%N) - start ))
awk -v n="$rows" -v ns="$elapsed" 'BEGIN { printf "generator: %d rows to /dev/null in %.2f s, %.0f rows/s (process start included)\n", n, ns / 1e9, n / (ns / 1e9) }'
