/* The C interface between the program and its driver libraries. Both sides compile this header: the
 * program looks the entry points up by name (the typedefs), each driver library defines them (the
 * declarations). x86-64 System V; texts are UTF-8 as pointer and byte length, never NUL-terminated. */
#ifndef QX_DRIVER_H
#define QX_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The error out-parameter: both zero on entry; a failing call stores its text, which the driver keeps
 * until qx_free_error. */
typedef struct {
  const char* ptr;
  size_t len;
} QxErrorText;

typedef struct {
  uint64_t columns;
  uint64_t rows;
  uint64_t rows_affected;
  uint32_t duration_ms; /* read by the DuckDB bridge only */
} QxQueryMeta;

/* Owned by the result handle until qx_free_query. */
typedef struct {
  const char* name;
  size_t name_len;
  const char* type;
  size_t type_len;
} QxColumn;

/* Scalars sit at the start of the payload in their natural width; texts and blobs give a pointer in the
 * payload and their byte count in `len`. */
typedef struct {
  uint32_t tag;
  union {
    uint8_t bytes[8];
    int64_t i64;
    uint64_t u64;
    double f64;
    float f32;
    const void* ptr;
  } payload;
  uint64_t len;
} QxValue;

/* Tags of the SQLite-family drivers (SQLCipher, libSQL, Turso); any tag above 4 reads as text. */
enum {
  QX_SQLITE_NULL = 0,
  QX_SQLITE_INTEGER = 1,
  QX_SQLITE_FLOAT = 2,
  QX_SQLITE_BLOB = 3,
  QX_SQLITE_TEXT = 4
};

/* Tags of the DuckDB driver; types without a tag of their own (DECIMAL, dates, HUGEINT, nested) are text. */
enum {
  QX_DUCK_NULL = 0,
  QX_DUCK_BOOL = 1,
  QX_DUCK_I8 = 2,
  QX_DUCK_I16 = 3,
  QX_DUCK_I32 = 4,
  QX_DUCK_I64 = 5,
  QX_DUCK_U8 = 6,
  QX_DUCK_U16 = 7,
  QX_DUCK_U32 = 8,
  QX_DUCK_U64 = 9,
  QX_DUCK_F32 = 10,
  QX_DUCK_F64 = 11,
  QX_DUCK_TEXT = 12,
  QX_DUCK_BLOB = 13
};

typedef struct {
  const char* ptr;
  size_t len;
} QxStatementText;

typedef struct {
  const char* path;
  size_t path_len;
  uint8_t readonly;
  const char* key;
  size_t key_len;
} QxSqlCipherOpenOptions;

typedef struct {
  const char* path;
  size_t path_len;
  uint8_t readonly;
} QxLibSqlOpenOptions;

typedef struct {
  const char* cipher;
  size_t cipher_len;
  const char* key;
  size_t key_len;
} QxTursoOpenEncryption;

typedef struct {
  const char* path;
  size_t path_len;
  const QxTursoOpenEncryption* encryption; /* null: a plain file */
} QxTursoOpenOptions;

/* Entry points, as the program calls them. `qx_connect` has two forms: DuckDB takes the path and the
 * read-only byte, the SQLite family a pointer to its open-options record. */
typedef void* (*qx_connect_duckdb_fn)(const char* path, size_t path_len, uint8_t readonly,
                                      QxErrorText* error);
typedef void* (*qx_connect_options_fn)(const void* options, QxErrorText* error);
typedef void* (*qx_clone_fn)(void* connection, QxErrorText* error);
typedef void (*qx_close_fn)(void* connection);
typedef void (*qx_execute_fn)(void* connection, const char* sql, size_t sql_len, QxErrorText* error);
typedef void (*qx_execute_batch_fn)(void* connection, const char* sql, size_t sql_len, QxErrorText* error);
typedef void (*qx_transaction_fn)(void* connection, const QxStatementText* statements, size_t count,
                                  QxErrorText* error);
typedef void* (*qx_query_fn)(void* connection, const char* sql, size_t sql_len, QxErrorText* error);
typedef QxQueryMeta (*qx_query_meta_fn)(void* result);
typedef QxColumn (*qx_query_column_fn)(void* result, uint64_t column);
typedef QxValue (*qx_query_value_fn)(void* result, uint64_t row, uint64_t column);
typedef void (*qx_free_query_fn)(void* result);
/* Row at a time: qx_query_stream runs the query and stands before its first row; each qx_query_step moves
 * to the next row (1), reports the end (0) or fails (-1, the error set). qx_query_cell reads a cell of the
 * current row; its bytes stay valid until the next step. On such a handle qx_query_meta counts the rows
 * stepped so far and gives rows_affected and duration_ms once the end is reached; qx_query_value is not
 * used. Drivers without these three are read through qx_query_value. */
typedef void* (*qx_query_stream_fn)(void* connection, const char* sql, size_t sql_len, QxErrorText* error);
typedef int32_t (*qx_query_step_fn)(void* result, QxErrorText* error);
typedef QxValue (*qx_query_cell_fn)(void* result, uint64_t column);
/* Block at a time, optional (looked up like qx_query_meta): on a qx_query_stream handle, moves to the next
 * block of rows and points `block` at its cells, row by row (rows times the column count); 1 with at least
 * one row, 0 at the end, -1 failed (the error set). The cells and the bytes they point to stay valid until
 * the next call or qx_free_query. A handle is read either by qx_query_step or by this, never both; meta as
 * with qx_query_step. */
typedef struct {
  const QxValue* cells;
  uint64_t rows;
} QxRowBlock;
typedef int32_t (*qx_query_block_fn)(void* result, QxRowBlock* block, QxErrorText* error);
typedef void (*qx_free_error_fn)(const char* ptr, size_t len);

#ifdef QX_DRIVER_LIBRARY
/* What a driver library defines (the open form of qx_connect is its own). */
void qx_close(void* connection);
void qx_execute(void* connection, const char* sql, size_t sql_len, QxErrorText* error);
void* qx_query(void* connection, const char* sql, size_t sql_len, QxErrorText* error);
QxQueryMeta qx_query_meta(void* result);
QxColumn qx_query_column(void* result, uint64_t column);
QxValue qx_query_value(void* result, uint64_t row, uint64_t column);
void qx_free_query(void* result);
void* qx_query_stream(void* connection, const char* sql, size_t sql_len, QxErrorText* error);
int32_t qx_query_step(void* result, QxErrorText* error);
QxValue qx_query_cell(void* result, uint64_t column);
int32_t qx_query_block(void* result, QxRowBlock* block, QxErrorText* error);
void qx_free_error(const char* ptr, size_t len);
#endif

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(offsetof(QxValue, payload) == 8 && sizeof(QxValue) == 24, "the value layout is fixed");
static_assert(sizeof(QxQueryMeta) == 32, "the meta layout is fixed");
static_assert(sizeof(QxRowBlock) == 16, "the block layout is fixed");
#else
_Static_assert(offsetof(QxValue, payload) == 8 && sizeof(QxValue) == 24, "the value layout is fixed");
#endif

#endif
