#pragma once
// The operations on an open connection, each one table over the connection variants.

#include <asio.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "query/dialect.h"
#include "result/encode.h"
#include "result/value.h"

namespace qx::db {

asio::awaitable<QueryResult> database_query(DatabaseConnection connection, std::string sql);
asio::awaitable<RowList> database_select(DatabaseConnection connection, std::string sql);
asio::awaitable<void> database_execute(DatabaseConnection connection, std::string sql);
asio::awaitable<void> database_transaction(DatabaseConnection connection, std::vector<std::string> sqls);
// The same with each statement's count held to the one expected of it, on the engines that count rows inside
// a transaction (an adapter's `counted_transaction`, where its `counts_checked` does not say no for this
// connection): the first that differs rolls the set back and is returned. The others run the texts as
// database_transaction does, and the outcome says they were not checked.
asio::awaitable<CountedOutcome> database_counted_transaction(DatabaseConnection connection,
                                                             std::vector<std::string> sqls,
                                                             ExpectedCounts expected);

// The reply bodies of sql_query and sql_select. Engines that can encode rows as they read them do so, and
// sql_query's offer them to `first` as they come; the others go through database_query/database_select and
// the document encoder.
asio::awaitable<ByteBuffer> database_query_reply(DatabaseConnection connection, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> database_select_reply(DatabaseConnection connection, std::string sql);

// How the connection's server reads SQL text now: the session's modes where they change it (the MySQL
// family's sql_mode), else the defaults.
query::TextModes database_text_modes(const DatabaseConnection& connection);
// The same once the connection knows them: a MySQL-family session whose set-up reply is still unread has it
// read first. For whoever cuts text by them; the read-only checks' sessions always know them.
asio::awaitable<query::TextModes> database_current_text_modes(DatabaseConnection connection);

// The window let the connection go: engines that can end a request in flight do so now, rather than when
// the request, which holds a copy, lets go of it.
void database_close(const DatabaseConnection& connection);
// Whether the connection's last copy may be let go of on the calling thread without blocking it and without
// an io thread (an adapter's `releases_here`): otherwise it goes on an io thread, where an engine connection
// lets go of its session.
bool database_releases_here(const DatabaseConnection& connection);

}  // namespace qx::db
