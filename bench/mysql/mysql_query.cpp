// The sql_query reply path for a MySQL-family connection: one SELECT of 1,000,000 rows x 5 columns over
// loopback, from the statement to the encoded reply bytes. Prints the time, the encoded size and the
// process's peak memory. --create fills the table first.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "database/dispatch.h"
#include "database/mysql_connection.h"

namespace {

qx::settings::MySqlConfig config() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    if (!v) {
      std::fprintf(stderr, "%s is not set\n", name);
      std::exit(2);
    }
    return std::string(v);
  };
  qx::settings::MySqlConfig c;
  c.host = env("QX_MARIADB_HOST");
  c.port = static_cast<std::uint16_t>(std::stoi(env("QX_MARIADB_PORT")));
  c.user = env("QX_MARIADB_USER");
  c.password = env("QX_MARIADB_PASSWORD");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s --create|--query\n", argv[0]);
    return 2;
  }
  qx::Runtime rt{2, 2};
  auto c = rt.block_on(qx::db::mysql_open(rt, config(), false));
  if (std::strcmp(argv[1], "--create") == 0) {
    for (const char* sql : {"CREATE DATABASE IF NOT EXISTS qx_bench", "DROP TABLE IF EXISTS qx_bench.t",
                            "CREATE TABLE qx_bench.t (id INT PRIMARY KEY, a BIGINT, b DOUBLE, c VARCHAR(40), d DATETIME)",
                            "INSERT INTO qx_bench.t SELECT seq, seq * 7919, seq / 7.0, CONCAT('row number ', seq, ' é'),"
                            " '2024-01-01' + INTERVAL seq SECOND FROM qx_bench.seq_1_to_1000000"}) {
      rt.block_on(qx::db::mysql_execute(c, sql));
    }
    return 0;
  }
  auto start = std::chrono::steady_clock::now();
  auto reply = rt.block_on(qx::db::database_query_reply(qx::db::DatabaseConnection(c), "SELECT * FROM qx_bench.t"));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("encoded_bytes=%zu query_ms=%.0f peak_rss_kb=%ld\n", reply.size(), ms, usage.ru_maxrss);
  return 0;
}
