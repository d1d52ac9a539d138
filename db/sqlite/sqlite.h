#pragma once
// SQLite files, run in-process. These calls block: callers run them on the blocking pool while holding the
// connection's lock, one statement from preparation to finalisation per call.

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "result/encode.h"
#include "result/value.h"

namespace qx::db::sqlite {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

// Whether opening read-write may create a missing file: connecting does, a connection test must not.
enum class Create { Yes, No };

// Opens read-only (no create) or read-write (creating a missing file only with Create::Yes), with URI file
// names and a 5 s busy timeout, then runs `initial` as a batch. An empty path is refused (SQLite would open a
// temporary database that vanishes on close), and a missing file that is not created is named as such.
// Throws DatabaseError Sqlite; nothing stays open on failure.
Handle open(const std::string& path, bool readonly, const std::optional<std::string>& initial,
            Create create = Create::Yes);

// Exactly one statement without parameters per call. `start_ns` is when the caller got the connection,
// so that the duration leaves out the wait for the lock.
QueryResult query(sqlite3* db, std::string_view sql, std::int64_t start_ns);
RowList select(sqlite3* db, std::string_view sql);
void execute(sqlite3* db, std::string_view sql);
// "BEGIN DEFERRED", each text as execute() does it, "COMMIT"; any failure rolls back and is reported.
void transaction(sqlite3* db, const std::vector<std::string>& sqls);
// The same, each statement's count (the rows it changed itself, triggers' left out) held to the one expected:
// the first that differs rolls the whole set back and is returned.
std::optional<CountMismatch> counted_transaction(sqlite3* db, const std::vector<std::string>& sqls,
                                                 const ExpectedCounts& expected);

// The reply documents built straight from the statement, without the intermediate row model.
// `first`, when given, is offered the rows as they come.
ByteBuffer query_reply(sqlite3* db, std::string_view sql, std::int64_t start_ns,
                       std::shared_ptr<FirstRows> first = nullptr);
ByteBuffer select_reply(sqlite3* db, std::string_view sql);

}  // namespace qx::db::sqlite
