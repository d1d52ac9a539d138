#!/usr/bin/env bash
# The one command that runs every test: installs what is missing, builds, starts the
# test servers on 127.0.0.1, runs CTest and stops the servers however the run ends.
# Unit test executables then run once more from build-asan, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (QX_SANITIZE), where any report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
sanitized=${QX_SANITIZED_BUILD_DIR:-$root/build-asan}
# The executables whose sanitized run has been made clean (not yet: the driver programs and the batch insert
# against the servers, which crash in a driver library under the sanitizers); the others join as theirs is.
sanitized_tests=(
  backup/backup_test batch-insert/batch_insert_test client-store/client_store_crash_test
  client-store/client_store_test database/database_databricks_test database/database_http_engines_test
  database/database_kestrune_ssh_test database/database_kestrune_test database/database_mssql_test
  database/database_mysql_test database/database_postgres_test database/database_ssh_test database/database_test
  database/settings/settings_test engines/engines_clickhouse_test engines/engines_databend_test
  engines/engines_databricks_test engines/engines_test engines/engines_trino_test json/json_test net/net_http_test
  net/net_test net/url_test pgsq/pgsq_server_test pgsq/pgsq_unit_test proxy/proxy_server_test proxy/proxy_test
  query/query_dump_oracle_test query/query_test services/kestrune/kestrune_test support/support_test
  tds/tds_test commands/commands_test commands/commands_backup_tools_test commands/commands_batch_insert_fakes_test
  commands/commands_kv_test shell/shell_test engines/engines_services_test database/database_http_services_test
  engines/engines_bigquery_test kvdb/kvdb_test kvdb/kvdb_redis_server_test kvdb/cloudflare_kv/kvdb_cloudflare_kv_test
  kvdb/s3/kvdb_s3_test kvdb/s3/kvdb_s3rver_test third_party/sqlite/sqlite_build_test
)
start=$(date +%s)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
built=$(date +%s)
echo "build took $(( built - start )) s"
werror=OFF; [ -n "${CI:-}" ] && werror=ON
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$sanitized" -G Ninja -DQX_WERROR=$werror -DQX_SANITIZE=ON >/dev/null
cmake --build "$sanitized" --parallel "$(nproc)" --target "${sanitized_tests[@]##*/}"
echo "sanitized build took $(( $(date +%s) - built )) s"

status=0
"$root/testing/servers.sh" run dbus-run-session -- "$root/scripts/with-keyring.sh" \
  "$root/scripts/run-tests.sh" "$build" "${sanitized_tests[@]/#/$sanitized/}" || status=$?
echo "tests took $(( $(date +%s) - start )) s"
exit $status
