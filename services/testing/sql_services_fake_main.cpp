// The SQL services fake as a program for end-to-end runs and benchmarks: prints its port, then serves until
// it is stopped. --token T, --user U --password P (rqlite's Basic credentials), --rows N (a table "big" of
// N rows × 5 columns), --tls (HTTPS with a throw-away certificate for 127.0.0.1).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "services/testing/sql_services_fake.h"

int main(int argc, char** argv) {
  qx::services::testing::SqlServicesOptions options;
  long rows = 0;
  bool tls = false;
  std::optional<std::string> user, password;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--token")
      options.token = next();
    else if (a == "--user")
      user = next();
    else if (a == "--password")
      password = next();
    else if (a == "--rows")
      rows = std::stol(next());
    else if (a == "--tls")
      tls = true;
    else {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }
  if (user || password) options.basic.emplace(user.value_or(""), password.value_or(""));
  std::optional<qx::net::testing::TestCa> ca;
  std::unique_ptr<qx::services::testing::SqlServicesFake> fake;
  if (tls) {
    ca.emplace();
    fake = std::make_unique<qx::services::testing::SqlServicesFake>(
        options, ca->issue("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
  } else {
    fake = std::make_unique<qx::services::testing::SqlServicesFake>(options);
  }
  if (rows > 0) {
    fake->run(
        "CREATE TABLE big(id INTEGER, name TEXT, score REAL, note TEXT, flag INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO big SELECT i, 'name ' || i, i * 0.5, 'a note of some length', i % 2 FROM n;");
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  fake->start();
  std::printf("%d\n", fake->port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
