// The part of libduckdb's C API that the DuckDB driver uses, declared from its documented interface (the
// library ships without a header).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using idx_t = std::uint64_t;
// The handles are incomplete types, so the driver can pass pointers to them but not look inside,
// and the compiler rejects a connection where a database is wanted.
struct _duckdb_database;
struct _duckdb_connection;
struct _duckdb_config;
struct _duckdb_prepared_statement;
using duckdb_prepared_statement = _duckdb_prepared_statement*;
// Fixing the underlying type to int lets the enum hold statement kinds not named here. The driver
// compares with SELECT to decide on casting to text and on streaming.
enum duckdb_statement_type : int { DUCKDB_STATEMENT_TYPE_INVALID = 0, DUCKDB_STATEMENT_TYPE_SELECT = 1 };
using duckdb_database = _duckdb_database*;
using duckdb_connection = _duckdb_connection*;
using duckdb_config = _duckdb_config*;

enum duckdb_state { DuckDBSuccess = 0, DuckDBError = 1 };

// These numbers are the library's binary interface, so none may be renumbered. The driver's
// tagged() also relies on BOOLEAN to DOUBLE being the unbroken range 1 to 11.
enum duckdb_type : int {
  DUCKDB_TYPE_INVALID = 0,
  DUCKDB_TYPE_BOOLEAN = 1,
  DUCKDB_TYPE_TINYINT = 2,
  DUCKDB_TYPE_SMALLINT = 3,
  DUCKDB_TYPE_INTEGER = 4,
  DUCKDB_TYPE_BIGINT = 5,
  DUCKDB_TYPE_UTINYINT = 6,
  DUCKDB_TYPE_USMALLINT = 7,
  DUCKDB_TYPE_UINTEGER = 8,
  DUCKDB_TYPE_UBIGINT = 9,
  DUCKDB_TYPE_FLOAT = 10,
  DUCKDB_TYPE_DOUBLE = 11,
  DUCKDB_TYPE_TIMESTAMP = 12,
  DUCKDB_TYPE_DATE = 13,
  DUCKDB_TYPE_TIME = 14,
  DUCKDB_TYPE_INTERVAL = 15,
  DUCKDB_TYPE_HUGEINT = 16,
  DUCKDB_TYPE_VARCHAR = 17,
  DUCKDB_TYPE_BLOB = 18,
  DUCKDB_TYPE_DECIMAL = 19,
  DUCKDB_TYPE_TIMESTAMP_S = 20,
  DUCKDB_TYPE_TIMESTAMP_MS = 21,
  DUCKDB_TYPE_TIMESTAMP_NS = 22,
  DUCKDB_TYPE_ENUM = 23,
  DUCKDB_TYPE_LIST = 24,
  DUCKDB_TYPE_STRUCT = 25,
  DUCKDB_TYPE_MAP = 26,
  DUCKDB_TYPE_UUID = 27,
  DUCKDB_TYPE_UNION = 28,
  DUCKDB_TYPE_BIT = 29,
  DUCKDB_TYPE_TIME_TZ = 30,
  DUCKDB_TYPE_TIMESTAMP_TZ = 31,
  DUCKDB_TYPE_UHUGEINT = 32,
  DUCKDB_TYPE_ARRAY = 33,
  DUCKDB_TYPE_ANY = 34,
  DUCKDB_TYPE_BIGNUM = 35,
  DUCKDB_TYPE_SQLNULL = 36,
};

struct duckdb_column;
// The caller allocates this record and duckdb_fetch_chunk takes it by value, so its size and field
// order must match the library's: six 8-byte members, 48 bytes. The driver reads it through the
// accessor functions, not the deprecated fields.
struct duckdb_result {
  idx_t deprecated_column_count;
  idx_t deprecated_row_count;
  idx_t deprecated_rows_changed;
  duckdb_column* deprecated_columns;
  char* deprecated_error_message;
  void* internal_data;
};

struct _duckdb_data_chunk;
struct _duckdb_vector;
using duckdb_data_chunk = _duckdb_data_chunk*;
using duckdb_vector = _duckdb_vector*;

// A VARCHAR or BLOB element of a vector: up to 12 bytes inline, longer ones behind a pointer.
struct duckdb_string_t {
  // Both views start with the length, so it can be read before choosing one. A length of 12 still
  // lies in inlined; at 13 the bytes are behind ptr, and prefix repeats the first four.
  union {
    struct {
      std::uint32_t length;
      char prefix[4];
      char* ptr;
    } pointer;
    struct {
      std::uint32_t length;
      char inlined[12];
    } inlined;
  } value;
};
// Vector data is indexed as an array of these, so another size would misplace each element after
// the first.
static_assert(sizeof(duckdb_string_t) == 16);

struct duckdb_blob {
  void* data;
  idx_t size;
};

duckdb_state duckdb_create_config(duckdb_config* out);
duckdb_state duckdb_set_config(duckdb_config config, const char* name, const char* option);
void duckdb_destroy_config(duckdb_config* config);
// A null path opens an in-memory database. On failure out_error may receive a message, which the
// caller releases with duckdb_free.
duckdb_state duckdb_open_ext(const char* path, duckdb_database* out, duckdb_config config, char** out_error);
void duckdb_close(duckdb_database* database);
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection* out);
void duckdb_disconnect(duckdb_connection* connection);
void duckdb_free(void* ptr);

duckdb_state duckdb_query(duckdb_connection connection, const char* query, duckdb_result* out);
void duckdb_destroy_result(duckdb_result* result);
// The text belongs to the result, so it must be copied before duckdb_destroy_result.
const char* duckdb_result_error(duckdb_result* result);
idx_t duckdb_column_count(duckdb_result* result);
idx_t duckdb_row_count(duckdb_result* result);
idx_t duckdb_rows_changed(duckdb_result* result);
const char* duckdb_column_name(duckdb_result* result, idx_t col);
duckdb_type duckdb_column_type(duckdb_result* result, idx_t col);

// The statement is to be destroyed even when preparing fails.
duckdb_state duckdb_prepare(duckdb_connection connection, const char* query, duckdb_prepared_statement* out);
void duckdb_destroy_prepare(duckdb_prepared_statement* statement);
const char* duckdb_prepare_error(duckdb_prepared_statement statement);
idx_t duckdb_prepared_statement_column_count(duckdb_prepared_statement statement);
char* duckdb_prepared_statement_column_name(duckdb_prepared_statement statement,
                                            idx_t col);  // duckdb_free it
duckdb_type duckdb_prepared_statement_column_type(duckdb_prepared_statement statement, idx_t col);
duckdb_statement_type duckdb_prepared_statement_type(duckdb_prepared_statement statement);
duckdb_state duckdb_execute_prepared(duckdb_prepared_statement statement, duckdb_result* out);

struct _duckdb_logical_type;
using duckdb_logical_type = _duckdb_logical_type*;
duckdb_logical_type duckdb_column_logical_type(duckdb_result* result, idx_t col);
void duckdb_destroy_logical_type(duckdb_logical_type* type);
// With scale 2, a stored 1250 reads as 12.50.
std::uint8_t duckdb_decimal_scale(duckdb_logical_type type);
duckdb_type duckdb_decimal_internal_type(duckdb_logical_type type);  // SMALLINT, INTEGER, BIGINT or HUGEINT

// A HUGEINT element of a vector.
struct duckdb_hugeint {
  // The value is upper times 2^64 plus lower: -1 is stored as upper -1 and lower 2^64 - 1.
  std::uint64_t lower;
  std::int64_t upper;
};

// Rows are produced as chunks are fetched, so the connection must run nothing else until the
// result is released.
duckdb_state duckdb_execute_prepared_streaming(duckdb_prepared_statement statement, duckdb_result* out);
// Null at the end of the result, or after an error (duckdb_result_error tells which).
duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result);
// Frees the chunk's vectors too, so cells pointing into them must be finished with first.
void duckdb_destroy_data_chunk(duckdb_data_chunk* chunk);
idx_t duckdb_data_chunk_get_size(duckdb_data_chunk chunk);
// The row capacity of a standard chunk; the driver takes a chunk this full as a sign that more
// follow.
idx_t duckdb_vector_size(void);
duckdb_vector duckdb_data_chunk_get_vector(duckdb_data_chunk chunk, idx_t col);
void* duckdb_vector_get_data(duckdb_vector vector);
// One bit per row, set when valid: row 70 is bit 6 of word 1.
std::uint64_t* duckdb_vector_get_validity(duckdb_vector vector);  // null: every row valid

// The value functions take the column before the row. Ask this one first, since a numeric reader's
// 0 does not tell NULL from zero.
bool duckdb_value_is_null(duckdb_result* result, idx_t col, idx_t row);
bool duckdb_value_boolean(duckdb_result* result, idx_t col, idx_t row);
std::int8_t duckdb_value_int8(duckdb_result* result, idx_t col, idx_t row);
std::int16_t duckdb_value_int16(duckdb_result* result, idx_t col, idx_t row);
std::int32_t duckdb_value_int32(duckdb_result* result, idx_t col, idx_t row);
std::int64_t duckdb_value_int64(duckdb_result* result, idx_t col, idx_t row);
std::uint8_t duckdb_value_uint8(duckdb_result* result, idx_t col, idx_t row);
std::uint16_t duckdb_value_uint16(duckdb_result* result, idx_t col, idx_t row);
std::uint32_t duckdb_value_uint32(duckdb_result* result, idx_t col, idx_t row);
std::uint64_t duckdb_value_uint64(duckdb_result* result, idx_t col, idx_t row);
float duckdb_value_float(duckdb_result* result, idx_t col, idx_t row);
double duckdb_value_double(duckdb_result* result, idx_t col, idx_t row);
// The caller owns the returned text and releases it with duckdb_free; the same goes for the data
// of duckdb_value_blob.
char* duckdb_value_varchar(duckdb_result* result, idx_t col, idx_t row);
duckdb_blob duckdb_value_blob(duckdb_result* result, idx_t col, idx_t row);
}
