// Runs one SELECT through sql_query's path: the PostgreSQL adapter's reply, encoded bytes included.
// Usage: pgsq_select_bench HOST PORT USER SQL

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "database/connect.h"
#include "database/dispatch.h"
#include "support/runtime.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST PORT USER SQL\n", argv[0]);
    return 2;
  }
  qx::settings::PostgresConfig record;
  record.host = argv[1];
  record.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  record.user = argv[3];
  record.database = "postgres";
  record.tls.mode = qx::settings::PostgresTlsMode::Disabled;
  std::string sql = argv[4];

  qx::Runtime runtime(2, 1);
  auto start = std::chrono::steady_clock::now();
  auto connection = runtime.block_on(qx::db::database_connect(
      runtime, qx::settings::ConnectionConfig::make<qx::settings::ConnectionKind::PostgreSQL>(record)));
  auto reply = runtime.block_on(qx::db::database_query_reply(connection, sql));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("encoded %zu bytes in %.3f s\n", reply.size(), seconds);
  return 0;
}
