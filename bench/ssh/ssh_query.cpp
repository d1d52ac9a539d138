// The sql_query reply path through an SSH tunnel, in a fresh process: PostgreSQL over a direct channel,
// MariaDB through the forwarding listener. --first opens a new connection (SSH handshake included) and
// fetches one row; --query opens one and fetches the whole 1,000,000 x 5 table. Prints the time, the encoded
// size and the process's peak memory. --create fills the table first (directly, without the tunnel).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "db/connect.h"
#include "db/dispatch.h"

namespace {

using qx::settings::ConnectionConfig;
using qx::settings::ConnectionKind;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) {
    std::fprintf(stderr, "%s is not set\n", name);
    std::exit(2);
  }
  return v;
}

qx::settings::ProxyConfig tunnel() {
  std::ifstream in(env("QX_SSH_KEY"));
  std::stringstream key;
  key << in.rdbuf();
  qx::settings::SshProxyConfig ssh;
  ssh.host = env("QX_SSH_HOST");
  ssh.port = static_cast<std::uint16_t>(std::stoi(env("QX_SSH_PORT")));
  ssh.user = env("QX_SSH_USER");
  ssh.auth.value = qx::settings::SshAuth::Key{key.str(), std::nullopt};
  qx::settings::ProxyConfig p;
  p.value = ssh;
  return p;
}

ConnectionConfig config(bool postgres, bool through_ssh) {
  if (postgres) {
    qx::settings::PostgresConfig r;
    r.host = "127.0.0.1";
    r.port = static_cast<std::uint16_t>(std::stoi(env("QX_PG_PORT")));
    r.user = env("QX_PG_USER");
    r.database = "postgres";
    if (through_ssh) r.proxy = tunnel();
    return ConnectionConfig::make<ConnectionKind::PostgreSQL>(r);
  }
  qx::settings::MySqlConfig r;
  r.host = "127.0.0.1";
  r.port = static_cast<std::uint16_t>(std::stoi(env("QX_MARIADB_PORT")));
  r.user = env("QX_MARIADB_USER");
  r.password = env("QX_MARIADB_PASSWORD");
  if (through_ssh) r.proxy = tunnel();
  return ConnectionConfig::make<ConnectionKind::MariaDB>(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "pg") != 0 && std::strcmp(argv[1], "mariadb") != 0)) {
    std::fprintf(stderr, "usage: %s pg|mariadb --create|--first|--query\n", argv[0]);
    return 2;
  }
  bool pg = std::strcmp(argv[1], "pg") == 0;
  std::string mode = argv[2];
  std::string table = pg ? "qx_bench_ssh" : "qx_bench.t";
  qx::Runtime rt{2, 2};
  if (mode == "--create") {
    auto c = rt.block_on(qx::db::database_connect(rt, config(pg, false)));
    std::vector<std::string> sqls;
    if (pg) {
      sqls = {"DROP TABLE IF EXISTS qx_bench_ssh",
              "CREATE TABLE qx_bench_ssh AS SELECT g AS id, g::int8 * 7919 AS a, g / 7.0::float8 AS b,"
              " 'row number ' || g || ' é' AS c, timestamp '2024-01-01' + g * interval '1 second' AS d"
              " FROM generate_series(1, 1000000) g"};
    } else {
      sqls = {"CREATE DATABASE IF NOT EXISTS qx_bench", "DROP TABLE IF EXISTS qx_bench.t",
              "CREATE TABLE qx_bench.t (id INT PRIMARY KEY, a BIGINT, b DOUBLE, c VARCHAR(40), d DATETIME)",
              "INSERT INTO qx_bench.t SELECT seq, seq * 7919, seq / 7.0, CONCAT('row number ', seq, ' é'),"
              " '2024-01-01' + INTERVAL seq SECOND FROM qx_bench.seq_1_to_1000000"};
    }
    for (auto& sql : sqls) rt.block_on(qx::db::database_execute(c, sql));
    return 0;
  }
  std::string sql = "SELECT * FROM " + table + (mode == "--first" ? " LIMIT 1" : "");
  auto start = std::chrono::steady_clock::now();
  auto c = rt.block_on(qx::db::database_connect(rt, config(pg, true)));
  auto reply = rt.block_on(qx::db::database_query_reply(c, sql));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("encoded_bytes=%zu query_ms=%.0f peak_rss_kb=%ld\n", reply.size(), ms, usage.ru_maxrss);
  return 0;
}
