#!/usr/bin/env bash
# pg_dump of a database of about 1 GB from the test PostgreSQL, whole process against whole process: the whole
# backup through start_backup (backup_run: the router, the child process, the output copy into the file and the
# events, the forwarder's 300 ms first wait included) against pg_dump writing the same dump into a file itself
# (--file). Both run pg_dump's own binary (not the wrapper script in PATH, whose Perl start would be counted),
# as a user would pick it, and both write a file in the same folder (a backup is a file: ours writes beside it
# and renames, so it cannot write to /dev/null). Medians of interleaved runs; prints the ratio and both peak
# memories. Needs the QX_PG_* variables of testing/servers.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
. "$root/bench/lib.sh"
db=qx_backup_bench
rows=${QX_BENCH_BACKUP_ROWS:-8000000}
psql_() { env PGSSLMODE=disable "$(psql_binary)" -X -q -v ON_ERROR_STOP=1 -h "$QX_PG_HOST" -p "$QX_PG_PORT" -U "$QX_PG_USER" "$@"; }
trap 'rm -rf "$work"; psql_ -d postgres -c "DROP DATABASE IF EXISTS $db" >/dev/null' EXIT
psql_ -d postgres -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db"
psql_ -d "$db" -c "CREATE TABLE t AS SELECT g AS id, md5(g::text) || md5((g + 1)::text) AS a,
  repeat('x', 40) || g AS b, now() AS at FROM generate_series(1, $rows) g"
pg_dump=$(dirname "$(psql_binary)")/pg_dump
config="{\"type\":\"PostgreSQL\",\"options\":{\"pg_dump_path\":\"$pg_dump\",\"host\":\"$QX_PG_HOST\",\"port\":\"$QX_PG_PORT\",
\"username\":\"$QX_PG_USER\",\"password\":\"\",\"database\":\"$db\",\"format\":\"Plain\",\"statement\":\"Copy\",
\"schemas\":[],\"exclude_schemas\":[],\"tables\":[],\"exclude_tables\":[],\"flags\":[],\"custom\":\"\"}}"
reference=("$pg_dump" --host "$QX_PG_HOST" --port "$QX_PG_PORT" --username "$QX_PG_USER" --no-password
  --dbname "$db" --format plain --file "$work/ref.sql")
ours=("$build/bench/backup/backup_run" "$config" "$work/ours.sql")
"${ours[@]}"
"${reference[@]}"
cmp <(grep -v '^-- Dumped\|^-- Started\|^-- Completed' "$work/ours.sql" | wc -c) \
    <(grep -v '^-- Dumped\|^-- Started\|^-- Completed' "$work/ref.sql" | wc -c) >/dev/null
echo "dump size: $(( $(stat -c %s "$work/ours.sql") / 1048576 )) MiB"
compare_processes "pg_dump --file" 1.1 - "${reference[@]}" -- "${ours[@]}"
echo "(ours: our process with pg_dump its child; CPU counts both, peak is the larger of the two)"
