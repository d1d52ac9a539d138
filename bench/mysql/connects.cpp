// COUNT times: connect to the test MariaDB, run SELECT 1, close. "ours" opens through qx::mysql's
// open_connection (its connect deadline included); "library" makes the same calls on the MariaDB library
// directly, with the same options and no deadline: the same steps on both sides, so the ratio of the two
// processes is what the client adds to a connect.
// Usage: mysql_connects_bench ours|library COUNT (the server from QX_MARIADB_HOST, _PORT, _USER, _PASSWORD)
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mysql/client.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) {
    std::fprintf(stderr, "%s is not set\n", name);
    std::exit(2);
  }
  return value;
}

void library_round(const qx::mysql::ClientOptions& o) {
  MYSQL* m = mysql_init(nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP, no = 0, limit = 30;
  my_bool off = 0;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no);
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &limit);
  if (!mysql_real_connect(m, o.host.c_str(), o.user.c_str(), o.password->c_str(), nullptr, o.port, nullptr,
                          CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
    std::fprintf(stderr, "%s\n", mysql_error(m));
    std::exit(1);
  }
  constexpr std::string_view sql = "SELECT 1";
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) std::exit(1);
  MYSQL_RES* result = mysql_use_result(m);
  while (mysql_fetch_row(result)) {
  }
  mysql_free_result(result);
  mysql_close(m);
}

void our_round(const qx::mysql::ClientOptions& o) {
  auto handle = qx::mysql::open_connection(o);
  const qx::mysql::ResultSink ignore{[](std::vector<qx::mysql::Field>) {},
                                     [](const char* const*, const unsigned long*) {}};
  qx::mysql::run_query(handle.get(), "SELECT 1", ignore);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ours|library COUNT\n", argv[0]);
    return 2;
  }
  const std::string_view side = argv[1];
  const int count = std::atoi(argv[2]);
  qx::mysql::ClientOptions o;
  o.host = env("QX_MARIADB_HOST");
  o.port = static_cast<std::uint16_t>(std::stoi(env("QX_MARIADB_PORT")));
  o.user = env("QX_MARIADB_USER");
  o.password = env("QX_MARIADB_PASSWORD");
  if (side == "library") mysql_library_init(0, nullptr, nullptr);
  for (int i = 0; i < count; ++i) side == "library" ? library_round(o) : our_round(o);
  if (side == "library") mysql_library_end();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
