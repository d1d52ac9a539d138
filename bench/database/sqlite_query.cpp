// Builds the benchmark table, or runs SELECT * over it through the sql_query reply path and reports
// the time, the encoded size and the process's peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "database/dispatch.h"
#include "database/sqlite.h"
#include "database/sqlite_connection.h"

namespace {

// One million rows from a recursive count. Row 1 is 1, 0.25, 'row 00000001 text' and 16 random
// bytes, so the blobs differ between builds while their size does not.
constexpr const char* kCreate =
    "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB);"
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) "
    "INSERT INTO t SELECT x, x * 0.25, printf('row %08d text', x), randomblob(16) FROM c;";

// The script has no IF NOT EXISTS, so the file must not already hold a table t.
int create(const std::string& path) {
  qx::db::sqlite::open(path, false, kCreate);
  return 0;
}

int query(const std::string& path) {
  qx::Runtime runtime(2, 2);
  auto conn = runtime.block_on(qx::db::sqlite_open(runtime, path, true, std::nullopt));
  // The clock starts once the connection is open, so only the query and the encoding of its reply
  // are timed.
  auto start = std::chrono::steady_clock::now();
  auto reply =
      runtime.block_on(qx::db::database_query_reply(qx::db::DatabaseConnection(conn), "SELECT * FROM t"));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The peak covers the whole process since its start, which is why each run does a single query.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("encoded_bytes=%zu query_ms=%.0f peak_rss_kb=%ld\n", reply.size(), ms, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--create") == 0) return create(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--query") == 0) return query(argv[2]);
  std::fprintf(stderr, "usage: %s --create FILE | --query FILE\n", argv[0]);
  return 2;
}
