// A table page's apply of 1,000 edits, each an UPDATE of one row: with each statement's count held to one
// (sql_transaction with `expected`) against the same apply without counts, on the test PostgreSQL and
// MariaDB, through an in-process relay that adds no delay and then DELAY_MS per round trip (half each way).
// Medians of interleaved runs, the order of the two turned round every round, on one connection.
//   qx_bench_apply [ROUNDS] [DELAY_MS]
// Prints one line per engine and delay with both medians, the ratio and its verdict against 1.2. On
// PostgreSQL also the CPU time the server's backend spent per apply on each side (its /proc entry: the test
// server runs on this machine), which bounds the ratio whatever the client does.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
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

// The CPU time (user and system, in ms) a process has used so far, or a negative number when it cannot be
// read.
double process_cpu_ms(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  if (pid <= 0 || name_end == std::string::npos) return -1;
  // Past the name: state is the first field, utime the 12th, stime the 13th.
  std::vector<std::string> fields;
  std::size_t at = name_end + 2;
  while (at < stat.size() && fields.size() < 13) {
    const std::size_t end = std::min(stat.find(' ', at), stat.size());
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 13) return -1;
  const double ticks = static_cast<double>(std::stol(fields[11]) + std::stol(fields[12]));
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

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
      long backend = 0;
      if (std::string_view(engine.name) == "PostgreSQL") {
        auto rows = rt.block_on(db::database_select(c, "SELECT pg_backend_pid()::text"));
        if (!rows.empty() && !rows[0].empty())
          if (const auto* pid = std::get_if<std::string>(&rows[0][0].v)) backend = std::atol(pid->c_str());
      }
      std::vector<double> server_with, server_without;  // the backend's CPU per apply, in ms
      auto timed = [&](bool counted) {
        const double cpu_before = process_cpu_ms(backend);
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
        const double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double cpu_after = process_cpu_ms(backend);
        if (cpu_before >= 0 && cpu_after >= 0)
          (counted ? server_with : server_without).push_back(cpu_after - cpu_before);
        return wall;
      };
      timed(true);  // warm: plans, caches, the relay's threads
      timed(false);
      server_with.clear();
      server_without.clear();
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
      // Means, as the clock ticks (10 ms) are coarser than one apply.
      if (!server_with.empty() && !server_without.empty())
        std::printf(
            "  the server's backend, CPU per apply (means): without counts %.1f ms, with counts %.1f ms; "
            "ratio %.2f\n",
            mean(server_without), mean(server_with), mean(server_with) / mean(server_without));
      std::fflush(stdout);
    }
  return 0;
}
