// One driver library of the SQLite family over an SQLite amalgamation: SQLCipher (built with its codec),
// libSQL and Turso (plain files). Which one is chosen at compile time:
//   QX_SQLCIPHER      qx_connect takes QxSqlCipherOpenOptions and keys the file
//   QX_TURSO          qx_connect takes QxTursoOpenOptions; encryption is refused; turso_version() exists
//   (neither)         qx_connect takes QxLibSqlOpenOptions
// Only the qx_ entry points are exported (the version script); the engine stays inside.

#define QX_DRIVER_LIBRARY
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/qx_driver.h"
#include "drivers/shims/driver_result.h"

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Connection {
  sqlite3* db = nullptr;
};

using qx_driver::set_error;

bool fail_db(sqlite3* db, QxErrorText* error) {
  set_error(error, sqlite3_errmsg(db));
  return false;
}

bool exec(sqlite3* db, std::string_view sql, QxErrorText* error) {
  std::string text(sql);  // sqlite3_exec needs a terminated text
  char* message = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  set_error(error, message ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return false;
}

#ifdef QX_TURSO
void turso_version(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_text(context, QX_DRIVER_VERSION, -1, SQLITE_STATIC);
}
#endif

void* open_file(std::string path, bool readonly, QxErrorText* error) {
  const int flags = (readonly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    if (db) {
      fail_db(db, error);
      sqlite3_close_v2(db);
    } else {
      set_error(error, "out of memory");
    }
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, 5000);
  return new Connection{db};
}

// A wrong key shows only when a page is read: the check reads one.
bool check_readable(sqlite3* db, QxErrorText* error) {
  return exec(db, "SELECT count(*) FROM sqlite_master", error);
}

}  // namespace

#if defined(QX_SQLCIPHER)
namespace {

// Opens and keys the file; `compatibility` (a major SQLCipher version) reads files made with that version's
// settings, 0 the current ones.
Connection* open_keyed(const QxSqlCipherOpenOptions* options, int compatibility, QxErrorText* error) {
  auto* c = static_cast<Connection*>(
      open_file(std::string(options->path, options->path_len), options->readonly != 0, error));
  if (!c) return nullptr;
  exec(c->db, "PRAGMA cipher_log_level = NONE", nullptr);  // a wrong key is reported, not logged to stderr
  bool ok = true;
  if (options->key_len > 0) {
    ok = sqlite3_key_v2(c->db, "main", options->key, static_cast<int>(options->key_len)) == SQLITE_OK ||
         fail_db(c->db, error);
  }
  if (ok && compatibility) {
    ok = exec(c->db, "PRAGMA cipher_compatibility = " + std::to_string(compatibility), error);
  }
  if (ok) ok = check_readable(c->db, error);
  if (!ok) {
    sqlite3_close_v2(c->db);
    delete c;
    return nullptr;
  }
  return c;
}

}  // namespace

// Files of SQLCipher 3 (still common) open too: when the current settings cannot read a keyed file, it is
// opened again with version 3's; the first failure is the one reported.
QX_EXPORT void* qx_connect(const QxSqlCipherOpenOptions* options, QxErrorText* error) {
  if (Connection* c = open_keyed(options, 0, error)) return c;
  if (options->key_len == 0) return nullptr;
  QxErrorText second{};
  Connection* c = open_keyed(options, 3, &second);
  if (second.ptr) std::free(const_cast<char*>(second.ptr));
  if (!c) return nullptr;
  std::free(const_cast<char*>(error->ptr));
  *error = QxErrorText{};
  return c;
}
#elif defined(QX_TURSO)
QX_EXPORT void* qx_connect(const QxTursoOpenOptions* options, QxErrorText* error) {
  if (options->encryption) {
    set_error(error, "Encrypted Turso databases are not supported by this build");
    return nullptr;
  }
  auto* c = static_cast<Connection*>(open_file(std::string(options->path, options->path_len), false, error));
  if (!c) return nullptr;
  sqlite3_create_function_v2(c->db, "turso_version", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             turso_version, nullptr, nullptr, nullptr);
  if (!check_readable(c->db, error)) {
    sqlite3_close_v2(c->db);
    delete c;
    return nullptr;
  }
  return c;
}
#else
QX_EXPORT void* qx_connect(const QxLibSqlOpenOptions* options, QxErrorText* error) {
  auto* c = static_cast<Connection*>(
      open_file(std::string(options->path, options->path_len), options->readonly != 0, error));
  if (!c) return nullptr;
  if (!check_readable(c->db, error)) {
    sqlite3_close_v2(c->db);
    delete c;
    return nullptr;
  }
  return c;
}
#endif

QX_EXPORT void qx_close(void* connection) {
  auto* c = static_cast<Connection*>(connection);
  if (!c) return;
  sqlite3_close_v2(c->db);
  delete c;
}

QX_EXPORT void qx_execute(void* connection, const char* sql, size_t sql_len, QxErrorText* error) {
  exec(static_cast<Connection*>(connection)->db, std::string_view(sql, sql_len), error);
}

QX_EXPORT void qx_execute_batch(void* connection, const char* sql, size_t sql_len, QxErrorText* error) {
  exec(static_cast<Connection*>(connection)->db, std::string_view(sql, sql_len), error);
}

// The first failure rolls the whole list back and is the one reported.
QX_EXPORT void qx_transaction(void* connection, const QxStatementText* statements, size_t count,
                              QxErrorText* error) {
  sqlite3* db = static_cast<Connection*>(connection)->db;
  if (!exec(db, "BEGIN", error)) return;
  for (size_t i = 0; i < count; ++i) {
    if (!exec(db, std::string_view(statements[i].ptr, statements[i].len), error)) {
      exec(db, "ROLLBACK", nullptr);
      return;
    }
  }
  if (!exec(db, "COMMIT", error)) exec(db, "ROLLBACK", nullptr);
}

namespace {

// The first statement of a query text, stepped row by row; cells point into SQLite's own memory, valid
// until the next step.
struct Stream : qx_driver::ResultHead {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;  // null for a text of white space and comments
  bool done = false;
  ~Stream() override { sqlite3_finalize(stmt); }

  int step(QxErrorText* error) {
    if (done) return 0;
    const int rc = stmt ? sqlite3_step(stmt) : SQLITE_DONE;
    if (rc == SQLITE_ROW) {
      ++rows;
      return 1;
    }
    done = true;
    if (rc != SQLITE_DONE) {
      fail_db(db, error);
      return -1;
    }
    rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(db));
    return 0;
  }

  QxValue cell(std::uint64_t column) const {
    QxValue v{};
    if (!stmt || done || column >= names.size()) return v;
    const int i = static_cast<int>(column);
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL:
        v.tag = QX_SQLITE_NULL;
        break;
      case SQLITE_INTEGER:
        v.tag = QX_SQLITE_INTEGER;
        v.payload.i64 = sqlite3_column_int64(stmt, i);
        break;
      case SQLITE_FLOAT:
        v.tag = QX_SQLITE_FLOAT;
        v.payload.f64 = sqlite3_column_double(stmt, i);
        break;
      case SQLITE_BLOB:
        v.tag = QX_SQLITE_BLOB;
        v.payload.ptr = sqlite3_column_blob(stmt, i);
        v.len = static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, i));
        break;
      default:
        v.tag = QX_SQLITE_TEXT;
        v.payload.ptr = sqlite3_column_text(stmt, i);
        v.len = static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, i));
        break;
    }
    return v;
  }
};

std::unique_ptr<Stream> open_stream(void* connection, const char* sql, size_t sql_len, QxErrorText* error) {
  auto s = std::make_unique<Stream>();
  s->db = static_cast<Connection*>(connection)->db;
  if (sqlite3_prepare_v2(s->db, sql, static_cast<int>(sql_len), &s->stmt, nullptr) != SQLITE_OK) {
    fail_db(s->db, error);
    return nullptr;
  }
  const int columns = s->stmt ? sqlite3_column_count(s->stmt) : 0;
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(s->stmt, i);
    const char* type = sqlite3_column_decltype(s->stmt, i);
    s->names.emplace_back(name ? name : "");
    s->types.emplace_back(type ? type : "");
  }
  return s;
}

}  // namespace

// qx_query runs the first statement of `sql` to its end and keeps every cell; qx_query_stream prepares it
// and steps it one qx_query_step at a time.
QX_DRIVER_RESULT_ENTRY_POINTS(Stream, open_stream, QX_SQLITE_TEXT, QX_SQLITE_BLOB)

QX_EXPORT void qx_free_error(const char* ptr, size_t) {
  std::free(const_cast<char*>(ptr));
}
