#!/usr/bin/env bash
# pg_dump of a database of about 1 GB from the test PostgreSQL: the whole backup through start_backup (backup_run:
# the router, the child process, the output copy into the file and the events, the forwarder's 300 ms first wait
# included) against pg_dump writing the same dump into a file by the shell. Medians of interleaved runs; prints
# the ratio and both peak memories. Needs the QX_PG_* variables of testing/servers.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
. "$root/bench/lib.sh"
db=qx_backup_bench
rows=${QX_BENCH_BACKUP_ROWS:-8000000}
psql_() { psql -X -q -v ON_ERROR_STOP=1 -h "$QX_PG_HOST" -p "$QX_PG_PORT" -U "$QX_PG_USER" "$@"; }
trap 'rm -rf "$work"; psql_ -d postgres -c "DROP DATABASE IF EXISTS $db" >/dev/null' EXIT
psql_ -d postgres -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db"
psql_ -d "$db" -c "CREATE TABLE t AS SELECT g AS id, md5(g::text) || md5((g + 1)::text) AS a,
  repeat('x', 40) || g AS b, now() AS at FROM generate_series(1, $rows) g"
config="{\"type\":\"PostgreSQL\",\"options\":{\"pg_dump_path\":\"\",\"host\":\"$QX_PG_HOST\",\"port\":\"$QX_PG_PORT\",
\"username\":\"$QX_PG_USER\",\"password\":\"\",\"database\":\"$db\",\"format\":\"Plain\",\"statement\":\"Copy\",
\"schemas\":[],\"exclude_schemas\":[],\"tables\":[],\"exclude_tables\":[],\"flags\":[],\"custom\":\"\"}}"
reference=(bash -c "pg_dump --host \"$QX_PG_HOST\" --port \"$QX_PG_PORT\" --username \"$QX_PG_USER\" --no-password \
  --dbname $db --format plain > \"$work/ref.sql\"")
ours=("$build/bench/backup/backup_run" "$config" "$work/ours.sql")
"${ours[@]}"
"${reference[@]}"
cmp <(grep -v '^-- Dumped\|^-- Started\|^-- Completed' "$work/ours.sql" | wc -c) \
    <(grep -v '^-- Dumped\|^-- Started\|^-- Completed' "$work/ref.sql" | wc -c) >/dev/null
echo "dump size: $(( $(stat -c %s "$work/ours.sql") / 1048576 )) MiB"
rounds=${QX_BENCH_ROUNDS:-5} ref=() mine=()
for _ in $(seq "$rounds"); do
  ref+=("$({ /usr/bin/time -f '%e %M' "${reference[@]}"; } 2>&1 | tail -n 1)")
  mine+=("$({ /usr/bin/time -f '%e %M' "${ours[@]}"; } 2>&1 | tail -n 1)")
done
median() { sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }
read -r ref_s ref_kb < <(printf '%s\n' "${ref[@]}" | median)
read -r our_s our_kb < <(printf '%s\n' "${mine[@]}" | median)
echo "pg_dump > file: ${ref_s} s, peak $((ref_kb / 1024)) MiB (pg_dump alone; the shell's redirect has no copy)"
echo "start_backup: ${our_s} s, peak $((our_kb / 1024)) MiB (our process; pg_dump runs as its child)"
ratio_verdict "time ratio start_backup / pg_dump > file" "$our_s" "$ref_s" 1.1
