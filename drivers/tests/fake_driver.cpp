// A scripted driver library for the bridge tests. What a query returns depends on its text:
//   "tags"       one row holding one value of every tag, 0 to 14 (14 is outside the interface)
//   "no columns" three rows of no columns
//   "fail"       fails with the text "no such table: t"; "fail empty" fails with an empty text
// Built once whole and once without qx_query_meta and qx_close (QX_FAKE_PARTIAL).

#define QX_DRIVER_LIBRARY
#include "drivers/qx_driver.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Result {
  std::string sql;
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
void end_thread_state(void*) { ++thread_states_ended; }

}  // namespace

// Test hooks, not part of the interface.
QX_EXPORT int fake_open_results() { return open_results.load(); }
QX_EXPORT int fake_closed() { return closed.load(); }
QX_EXPORT void fake_keep_thread_state() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, end_thread_state);
    return k;
  }();
  pthread_setspecific(key, &connection_handle);
}
QX_EXPORT int fake_thread_states_ended() { return thread_states_ended.load(); }

QX_EXPORT void* qx_connect(const void*, QxErrorText*) { return &connection_handle; }

#ifndef QX_FAKE_PARTIAL
QX_EXPORT void qx_close(void*) { ++closed; }
#endif

QX_EXPORT void qx_execute(void*, const char* sql, size_t len, QxErrorText* error) {
  if (std::string_view(sql, len) == "fail") fail(error, "no such table: t");
}

QX_EXPORT void qx_transaction(void*, const QxStatementText* statements, size_t count, QxErrorText* error) {
  if (count != 2 || std::string_view(statements[1].ptr, statements[1].len) != "second") fail(error, "wrong list");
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
    case 1: v.payload.bytes[0] = 1; break;
    case 2: v.payload.bytes[0] = 0xFE; break;                       // -2 as I8
    case 3: v.payload.i64 = -300; break;                             // I16 from two bytes
    case 4: v.payload.i64 = -70000; break;
    case 5: v.payload.i64 = -5000000000LL; break;
    case 6: v.payload.u64 = 200; break;
    case 7: v.payload.u64 = 60000; break;
    case 8: v.payload.u64 = 4000000000u; break;
    case 9: v.payload.u64 = 18000000000000000000ull; break;
    case 10: v.payload.f32 = 1.5f; break;
    case 11: v.payload.f64 = 2.25; break;
    case 12:
    case 14:
      v.payload.ptr = kText;
      v.len = sizeof(kText) - 1;
      break;
    case 13:
      v.payload.ptr = kBlob;
      v.len = sizeof(kBlob);
      break;
    default: break;
  }
  return v;
}

QX_EXPORT void qx_free_query(void* result) {
  delete static_cast<Result*>(result);
  --open_results;
}

QX_EXPORT void qx_free_error(const char* ptr, size_t) { std::free(const_cast<char*>(ptr)); }
