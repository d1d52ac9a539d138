// A table page's apply of 1,000 edits, each an UPDATE of one row: with each statement's count held to one
// (sql_transaction with `expected`) against the same apply without counts, on the test PostgreSQL and
// MariaDB, through an in-process relay that adds no delay and then DELAY_MS per round trip (half each way).
// Medians of interleaved runs, the order of the two turned round every round, on one connection.
//   qx_bench_apply [ROUNDS] [DELAY_MS]
// Prints one line per engine and delay with both medians, the ratio and its verdict against 1.2.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/testing/mysql_fixture.h"
#include "net/testing/relay.h"
#include "pg/testing/server.h"
#include "support/runtime.h"

using namespace qx;
using settings::ConnectionConfig;
using settings::ConnectionKind;

namespace {

constexpr int kEdits = 1000;
constexpr double kGoal = 1.2;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Engine {
  const char* name;
  std::string host;
  std::uint16_t port;
  ConnectionConfig (*config)(std::uint16_t relay_port);
};

ConnectionConfig postgres(std::uint16_t port) {
  auto shared = pg::testing::shared_server_config();
  settings::PostgresConfig record;
  record.host = "127.0.0.1";
  record.port = port;
  record.user = shared.user;
  record.database = "postgres";
  return ConnectionConfig::make<ConnectionKind::PostgreSQL>(record);
}

ConnectionConfig mariadb(std::uint16_t port) {
  auto record = db::testing::mariadb_config();
  record.host = "127.0.0.1";
  record.port = port;
  record.database = "mysql";
  return ConnectionConfig::make<ConnectionKind::MariaDB>(record);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 2;
  auto pg_server = pg::testing::shared_server_config();
  auto maria = db::testing::mariadb_config();
  const std::vector<Engine> engines = {{"PostgreSQL", pg_server.host, pg_server.port, postgres},
                                       {"MariaDB", *maria.host, *maria.port, mariadb}};
  const std::string table = "qx_bench_apply_" + std::to_string(::getpid());
  std::vector<std::string> sqls;
  for (int i = 1; i <= kEdits; ++i)
    sqls.push_back("UPDATE " + table + " SET v = v + 1 WHERE id = " + std::to_string(i) + ";");
  Runtime rt(1, 2);

  for (const auto& engine : engines)
    for (int delay : {0, delay_ms}) {
      net::testing::Relay relay(engine.host, engine.port, std::chrono::microseconds(delay * 500));
      auto c = rt.block_on(db::database_connect(rt, engine.config(relay.port())));
      rt.block_on(db::database_execute(c, "DROP TABLE IF EXISTS " + table));
      rt.block_on(db::database_execute(c, "CREATE TABLE " + table + " (id int PRIMARY KEY, v int)"));
      std::string fill = "INSERT INTO " + table + " VALUES (1, 0)";
      for (int i = 2; i <= kEdits; ++i) fill += ", (" + std::to_string(i) + ", 0)";
      rt.block_on(db::database_execute(c, fill));
      auto timed = [&](bool counted) {
        auto start = std::chrono::steady_clock::now();
        if (counted) {
          auto outcome =
              rt.block_on(db::database_counted_transaction(c, sqls, db::ExpectedCounts(kEdits, 1)));
          if (outcome.mismatch) {
            std::fprintf(stderr, "apply: refused at %zu\n", outcome.mismatch->index);
            std::exit(1);
          }
        } else {
          rt.block_on(db::database_transaction(c, sqls));
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      };
      timed(true);  // warm: plans, caches, the relay's threads
      timed(false);
      std::vector<double> with, without;
      for (int round = 0; round < rounds; ++round) {
        if (round % 2) {
          without.push_back(timed(false));
          with.push_back(timed(true));
        } else {
          with.push_back(timed(true));
          without.push_back(timed(false));
        }
      }
      rt.block_on(db::database_execute(c, "DROP TABLE " + table));
      const double w = median(with), wo = median(without), ratio = w / wo;

      std::printf(
          "%s, %d ms added per round trip, %d edits, medians of %d: without counts %.1f ms, with counts %.1f "
          "ms; "
          "ratio with/without = %.2f (goal <= %.1f): %s\n",
          engine.name, delay, kEdits, rounds, wo, w, ratio, kGoal, ratio <= kGoal ? "met" : "NOT MET");
      std::fflush(stdout);
    }
  return 0;
}
