// The DuckDB reference of bench/drivers: connects to a file through libduckdb.so, runs a query TIMES times
// (default once) on that connection and reads every cell the fast way the C API offers, straight from the
// result's chunks (integers, doubles, texts, and decimals made text as the driver does), counting bytes so
// that nothing is optimised away.
//   qx_bench_duckdb_read FILE SQL [TIMES]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/shims/duckdb_api.h"
#include "drivers/shims/duckdb_decimal.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s FILE SQL [TIMES]\n", argv[0]);
    return 2;
  }
  const int times = argc == 4 ? std::atoi(argv[3]) : 1;
  duckdb_database db = nullptr;
  duckdb_connection conn = nullptr;
  char* error = nullptr;
  if (duckdb_open_ext(argv[1], &db, nullptr, &error) != DuckDBSuccess ||
      duckdb_connect(db, &conn) != DuckDBSuccess) {
    std::fprintf(stderr, "open failed: %s\n", error ? error : "");
    return 1;
  }
  for (int time = 0; time < times; ++time) {
    duckdb_result result{};
    if (duckdb_query(conn, argv[2], &result) != DuckDBSuccess) {
      std::fprintf(stderr, "%s\n", duckdb_result_error(&result));
      return 1;
    }
    unsigned long long bytes = 0, rows = 0;
    const idx_t columns = duckdb_column_count(&result);
    // The types vector grows by push_back while stored and scales are sized up front; those two
    // are filled for decimal columns only and read only for them.
    std::vector<duckdb_type> types, stored(columns);
    std::vector<std::uint8_t> scales(columns);
    for (idx_t c = 0; c < columns; ++c) {
      types.push_back(duckdb_column_type(&result, c));
      if (types[c] != DUCKDB_TYPE_DECIMAL) continue;
      duckdb_logical_type type = duckdb_column_logical_type(&result, c);
      stored[c] = duckdb_decimal_internal_type(type);
      scales[c] = duckdb_decimal_scale(type);
      // The logical type is owned by the caller and must be destroyed for each column.
      duckdb_destroy_logical_type(&type);
    }
    // A decimal has at most 38 digits, so with a sign and a point it takes 40 characters. The
    // buffer is reused for each cell.
    char text[48];
    // A null chunk marks the end of the result. The vectors and their data belong to the chunk, so
    // it is destroyed only after its last cell is read.
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
      const idx_t size = duckdb_data_chunk_get_size(chunk);
      for (idx_t c = 0; c < columns; ++c) {
        duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
        const void* data = duckdb_vector_get_data(vector);
        const std::uint64_t* validity = duckdb_vector_get_validity(vector);
        for (idx_t r = 0; r < size; ++r) {
          // One bit per row, set when the value is present: row 70 is bit 6 of word 1. A null mask
          // means the vector has no NULLs. NULL cells are skipped because their data slot holds no
          // meaningful value.
          if (validity && !((validity[r / 64] >> (r % 64)) & 1)) continue;
          switch (types[c]) {
            case DUCKDB_TYPE_BIGINT:
              // Adding the low bit makes the total depend on the value, so the read has to happen.
              bytes += static_cast<const std::int64_t*>(data)[r] & 1;
              break;
            case DUCKDB_TYPE_DOUBLE:
              bytes += static_cast<const double*>(data)[r] > 0;
              break;
            case DUCKDB_TYPE_VARCHAR: {
              const duckdb_string_t& s = static_cast<const duckdb_string_t*>(data)[r];
              const std::uint32_t n = s.value.inlined.length;
              // Texts of up to 12 bytes lie inside the string struct, longer ones behind its
              // pointer. One character is read from wherever the text lies, so a 13-byte text
              // costs the pointer's visit too; an empty text has no character to read.
              bytes += n + (n == 0 ? 0 : n <= 12 ? s.value.inlined.inlined[0] : s.value.pointer.ptr[0]) % 2;
              break;
            }
            case DUCKDB_TYPE_DECIMAL: {
              __int128 v;
              // The width follows the column's declared precision: up to 4 digits are stored in 16
              // bits, 9 in 32, 18 in 64 and more in 128. Reading with another width would step
              // through the array wrongly.
              switch (stored[c]) {
                case DUCKDB_TYPE_SMALLINT:
                  v = static_cast<const std::int16_t*>(data)[r];
                  break;
                case DUCKDB_TYPE_INTEGER:
                  v = static_cast<const std::int32_t*>(data)[r];
                  break;
                case DUCKDB_TYPE_BIGINT:
                  v = static_cast<const std::int64_t*>(data)[r];
                  break;
                default: {
                  const duckdb_hugeint& h = static_cast<const duckdb_hugeint*>(data)[r];
                  // The upper half is made unsigned before the shift, so its sign bits do not
                  // spread and the lower half fits in below. For -1 both halves are all ones, and
                  // the cast back gives -1.
                  v = static_cast<__int128>(
                      static_cast<unsigned __int128>(static_cast<std::uint64_t>(h.upper)) << 64 | h.lower);
                }
              }
              bytes += qx_driver::decimal_text(v, scales[c], text);
              break;
            }
            default:
              break;
          }
        }
      }
      // Counts rows with NULL cells too, as the size is the chunk's.
      rows += size;
      duckdb_destroy_data_chunk(&chunk);
    }
    std::printf("%llu rows, %llu\n", rows, bytes);
    duckdb_destroy_result(&result);
  }
  // The connection is closed before the database it belongs to.
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  return 0;
}
