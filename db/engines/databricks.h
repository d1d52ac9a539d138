#pragma once
// Databricks connections: the engines/ client, whose async mutex each statement holds from its submission
// to its last page; the query and select operations get the cells after the lock is released, the reply
// documents are encoded under it page by page. Releasing the last copy closes the session from a task.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/connection.h"
#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "engines/databricks/databricks_client.h"
#include "result/first_rows.h"
#include "result/value.h"
#include "settings/config.h"
#include "support/byte_buffer.h"
#include "support/runtime.h"

namespace qx::db {

struct DatabricksConnection {
  explicit DatabricksConnection(engines::DatabricksClientPtr c) : client(std::move(c)) {}
  engines::DatabricksClientPtr client;
};
using DatabricksPtr = std::shared_ptr<DatabricksConnection>;

// Connect and test rows. Client errors become DatabaseError Databricks with the client's text.
asio::awaitable<DatabaseConnection> connect_databricks(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_databricks(Runtime& runtime,
                                                            settings::ConnectionConfig config);

// The version statement of a test: one text cell of three lines.
extern const char* const kDatabricksVersionStatement;

template <>
struct Adapter<DatabricksConnection> {
  static asio::awaitable<QueryResult> query(DatabricksPtr c, std::string sql);
  static asio::awaitable<RowList> select(DatabricksPtr c, std::string sql);
  // The reply documents encoded page by page, without the row model in between.
  static asio::awaitable<ByteBuffer> query_reply(DatabricksPtr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(DatabricksPtr c, std::string sql);
  static asio::awaitable<void> execute(DatabricksPtr c, std::string sql);
  // One text runs alone; otherwise "BEGIN TRANSACTION", the texts, "COMMIT TRANSACTION" under one hold of
  // the lock, and "ROLLBACK TRANSACTION" after a failed text, whose error is the one reported.
  static asio::awaitable<void> transaction(DatabricksPtr c, std::vector<std::string> sqls);
  // "BEGIN TRANSACTION" whatever the number of texts, then each text with its modified rows held to the count
  // expected; the first that differs, or a count the server does not give, sends "ROLLBACK TRANSACTION".
  // The session says nothing of a transaction of its own: a server without transactions, or with one
  // already open, refuses the start, and nothing more is sent.
  static asio::awaitable<std::optional<CountMismatch>> counted_transaction(DatabricksPtr c,
                                                                           std::vector<std::string> sqls,
                                                                           ExpectedCounts expected);
  // On the stored session, statement by statement.
  static asio::awaitable<void> batch_insert(DatabricksPtr c, SharedChunks chunks);
};
using DatabricksAdapter = Adapter<DatabricksConnection>;

}  // namespace qx::db
