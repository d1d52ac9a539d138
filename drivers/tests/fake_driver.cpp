// A scripted driver library for the bridge tests. What a query returns depends on its text:
//   "tags"       one row holding one value of every tag, 0 to 14 (14 is outside the interface)
//   "no columns" three rows of no columns
//   "fail"       fails with the text "no such table: t"; "fail empty" fails with an empty text
// Built once whole and once without qx_query_meta and qx_close (QX_FAKE_PARTIAL), both read by index, and
// once read by blocks as well (QX_FAKE_BLOCKS), where these are streams and there are three more:
//   "blocks"     DuckDB tags (BIGINT, TEXT, BLOB): 3000 rows in blocks of 1000 and more, row r holding r,
//                NULL when r % 7 == 0 else "r<r>" with the byte 0xFF in every 100th row, and r's low byte
//   "empty"      no rows
//   "fail late"  a first block of one row, then fails with the text "late failure"

#define QX_DRIVER_LIBRARY
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/qx_driver.h"

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Result {
  std::string sql;
  std::uint64_t rows = 0;  // a stream: the rows handed out so far
  std::uint64_t blocks = 0;
  std::vector<QxValue> cells;
  std::vector<std::string> texts;
  std::vector<unsigned char> bytes;
};

std::atomic<int> open_results{0};
std::atomic<int> closed{0};
// Every connection handle points here: a connection the bridge rightly never closes (a poisoned one, or
// any of the partial build's, which has no qx_close) then holds nothing that could leak.
int connection_handle = 1;
const char kText[] = "héllo";
const unsigned char kBlob[] = {0, 1, 255};

void fail(QxErrorText* error, std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  error->ptr = copy;
  error->len = text.size();
}

// State a thread keeps after calling in, ended by this library's code when the thread ends, as an engine's
// allocator keeps its per-thread caches.
std::atomic<int> thread_states_ended{0};
void end_thread_state(void*) {
  ++thread_states_ended;
}

}  // namespace

// Test hooks, not part of the interface.
QX_EXPORT int fake_open_results() {
  return open_results.load();
}
QX_EXPORT int fake_closed() {
  return closed.load();
}
QX_EXPORT void fake_keep_thread_state() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, end_thread_state);
    return k;
  }();
  pthread_setspecific(key, &connection_handle);
}
QX_EXPORT int fake_thread_states_ended() {
  return thread_states_ended.load();
}

QX_EXPORT void* qx_connect(const void*, QxErrorText*) {
  return &connection_handle;
}

#ifndef QX_FAKE_PARTIAL
QX_EXPORT void qx_close(void*) {
  ++closed;
}
#endif

QX_EXPORT void qx_execute(void*, const char* sql, size_t len, QxErrorText* error) {
  if (std::string_view(sql, len) == "fail") fail(error, "no such table: t");
}

QX_EXPORT void qx_transaction(void*, const QxStatementText* statements, size_t count, QxErrorText* error) {
  if (count != 2 || std::string_view(statements[1].ptr, statements[1].len) != "second")
    fail(error, "wrong list");
}

QX_EXPORT void* qx_query(void*, const char* sql, size_t len, QxErrorText* error) {
  std::string_view text(sql, len);
  if (text == "fail") {
    fail(error, "no such table: t");
    return nullptr;
  }
  if (text == "fail empty") {
    fail(error, "");
    return nullptr;
  }
  ++open_results;
  return new Result{std::string(text)};
}

#ifndef QX_FAKE_PARTIAL
QX_EXPORT QxQueryMeta qx_query_meta(void* result) {
  auto* r = static_cast<Result*>(result);
  if (r->sql == "no columns") return {0, 3, 7, 0};
  if (r->sql == "blocks" || r->sql == "empty" || r->sql == "fail late") return {3, r->rows, 0, 5};
  return {15, 1, 0, 42};
}
#endif

QX_EXPORT QxColumn qx_query_column(void*, uint64_t column) {
  static const std::string names[15] = {"c0", "c1", "c2",  "c3",  "c4",  "c5",  "c6", "c7",
                                        "c8", "c9", "c10", "c11", "c12", "c13", "c14"};
  return {names[column].data(), names[column].size(), "T", 1};
}

QX_EXPORT QxValue qx_query_value(void*, uint64_t, uint64_t column) {
  QxValue v{};
  v.tag = static_cast<uint32_t>(column);
  switch (column) {
    case 1:
      v.payload.bytes[0] = 1;
      break;
    case 2:
      v.payload.bytes[0] = 0xFE;
      break;  // -2 as I8
    case 3:
      v.payload.i64 = -300;
      break;  // I16 from two bytes
    case 4:
      v.payload.i64 = -70000;
      break;
    case 5:
      v.payload.i64 = -5000000000LL;
      break;
    case 6:
      v.payload.u64 = 200;
      break;
    case 7:
      v.payload.u64 = 60000;
      break;
    case 8:
      v.payload.u64 = 4000000000u;
      break;
    case 9:
      v.payload.u64 = 18000000000000000000ull;
      break;
    case 10:
      v.payload.f32 = 1.5f;
      break;
    case 11:
      v.payload.f64 = 2.25;
      break;
    case 12:
    case 14:
      v.payload.ptr = kText;
      v.len = sizeof(kText) - 1;
      break;
    case 13:
      v.payload.ptr = kBlob;
      v.len = sizeof(kBlob);
      break;
    default:
      break;
  }
  return v;
}

QX_EXPORT void qx_free_query(void* result) {
  delete static_cast<Result*>(result);
  --open_results;
}

QX_EXPORT void qx_free_error(const char* ptr, size_t) {
  std::free(const_cast<char*>(ptr));
}

#ifdef QX_FAKE_BLOCKS
QX_EXPORT void* qx_query_stream(void* connection, const char* sql, size_t len, QxErrorText* error) {
  return qx_query(connection, sql, len, error);
}

namespace {

void fill_blocks_rows(Result& r, std::uint64_t from, std::uint64_t count) {
  r.cells.assign(count * 3, QxValue{});
  r.texts.assign(count, std::string());
  r.bytes.assign(count, 0);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t row = from + k;
    QxValue* cells = r.cells.data() + k * 3;
    cells[0].tag = QX_DUCK_I64;
    cells[0].payload.i64 = static_cast<std::int64_t>(row);
    if (row % 7 != 0) {
      r.texts[k] = "r" + std::to_string(row) + (row % 100 == 1 ? "\xff" : "");
      cells[1].tag = QX_DUCK_TEXT;
      cells[1].payload.ptr = r.texts[k].data();
      cells[1].len = r.texts[k].size();
    }
    r.bytes[k] = static_cast<unsigned char>(row);
    cells[2].tag = QX_DUCK_BLOB;
    cells[2].payload.ptr = &r.bytes[k];
    cells[2].len = 1;
  }
}

}  // namespace

QX_EXPORT int32_t qx_query_block(void* result, QxRowBlock* block, QxErrorText* error) {
  auto& r = *static_cast<Result*>(result);
  const std::uint64_t n = r.blocks++;
  std::uint64_t rows = 0;
  if (r.sql == "blocks") {
    static const std::uint64_t sizes[] = {1000, 1, 1999};
    if (n >= 3) return 0;
    rows = sizes[n];
    fill_blocks_rows(r, r.rows, rows);
  } else if (r.sql == "fail late") {
    if (n > 0) {
      fail(error, "late failure");
      return -1;
    }
    rows = 1;
    fill_blocks_rows(r, 0, 1);
  } else if (r.sql == "no columns") {
    if (n > 0) return 0;
    rows = 3;
    r.cells.clear();
  } else if (r.sql == "tags") {
    if (n > 0) return 0;
    rows = 1;
    r.cells.resize(15);
    for (uint64_t c = 0; c < 15; ++c) r.cells[c] = qx_query_value(result, 0, c);
  } else {
    return 0;
  }
  r.rows += rows;
  block->cells = r.cells.data();
  block->rows = rows;
  return 1;
}
#endif
