// The DuckDB reference of bench/drivers: connects to a file through libduckdb.so, runs one query and reads
// every cell through the same C API calls the driver makes (integers, doubles and texts), counting bytes.
#include <cstdio>
#include <cstring>

#include "drivers/engines/duckdb_api.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE SQL\n", argv[0]);
    return 2;
  }
  duckdb_database db = nullptr;
  duckdb_connection conn = nullptr;
  char* error = nullptr;
  if (duckdb_open_ext(argv[1], &db, nullptr, &error) != DuckDBSuccess || duckdb_connect(db, &conn) != DuckDBSuccess) {
    std::fprintf(stderr, "open failed: %s\n", error ? error : "");
    return 1;
  }
  duckdb_result result{};
  if (duckdb_query(conn, argv[2], &result) != DuckDBSuccess) {
    std::fprintf(stderr, "%s\n", duckdb_result_error(&result));
    return 1;
  }
  unsigned long long bytes = 0;
  const idx_t columns = duckdb_column_count(&result), rows = duckdb_row_count(&result);
  for (idx_t r = 0; r < rows; ++r) {
    for (idx_t c = 0; c < columns; ++c) {
      if (duckdb_value_is_null(&result, c, r)) continue;
      switch (duckdb_column_type(&result, c)) {
        case DUCKDB_TYPE_BIGINT: bytes += duckdb_value_int64(&result, c, r) & 1; break;
        case DUCKDB_TYPE_DOUBLE: bytes += duckdb_value_double(&result, c, r) > 0; break;
        default: {
          char* text = duckdb_value_varchar(&result, c, r);
          bytes += std::strlen(text);
          duckdb_free(text);
        }
      }
    }
  }
  std::printf("%llu rows, %llu\n", static_cast<unsigned long long>(rows), bytes);
  duckdb_destroy_result(&result);
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  return 0;
}
