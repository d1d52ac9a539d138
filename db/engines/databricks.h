#pragma once
// Databricks connections: the engines/ client, whose async mutex each statement holds from its submission
// to its last page; the query and select operations get the cells after the lock is released, the reply
// documents are encoded under it page by page. Releasing the last copy closes the session from a task.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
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

asio::awaitable<QueryResult> databricks_query(DatabricksPtr c, std::string sql);
asio::awaitable<RowList> databricks_select(DatabricksPtr c, std::string sql);
// The reply documents encoded page by page, without the row model in between.
asio::awaitable<ByteBuffer> databricks_query_reply(DatabricksPtr c, std::string sql,
                                                   std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> databricks_select_reply(DatabricksPtr c, std::string sql);
asio::awaitable<void> databricks_execute(DatabricksPtr c, std::string sql);
// One text runs alone; otherwise "BEGIN TRANSACTION", the texts, "COMMIT TRANSACTION" under one hold of the
// lock, and "ROLLBACK TRANSACTION" after a failed text, whose error is the one reported.
asio::awaitable<void> databricks_transaction(DatabricksPtr c, std::vector<std::string> sqls);

}  // namespace qx::db
