// Runs one SELECT through the client and decodes every value: the work sql_query does before encoding.
// Usage: pgsq_select_bench HOST PORT USER SQL

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pgsq/connection.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST PORT USER SQL\n", argv[0]);
    return 2;
  }
  qx::pg::PgConfig config;
  config.host = argv[1];
  config.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  config.user = argv[3];
  config.database = "postgres";
  config.tls_mode = qx::pg::PgTlsMode::Disabled;
  std::string sql = argv[4];

  asio::io_context io;
  std::size_t cells = 0;
  auto start = std::chrono::steady_clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto connection = co_await qx::pg::PgConnection::connect(config);
        auto results = co_await connection->simple_query(sql);
        const auto& rows = std::get<qx::pg::PgRows>(results.at(0));
        for (std::size_t r = 0; r < rows.row_count; ++r)
          rows.for_each_value(r, [&](std::uint16_t c, std::optional<std::string_view> v) {
            cells += qx::pg::decode_text_value(rows.columns[c], v).index() != 0;
          });
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("decoded %zu cells in %.3f s\n", cells, seconds);
  return 0;
}
