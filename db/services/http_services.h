#pragma once
// Remote Turso, rqlite, Cloudflare D1, Workers Analytics Engine and R2 SQL connections: the engines/
// clients without a lock, since each operation is one stateless request; copies of a connection share the
// client and its HTTP connections. Workers Analytics Engine and R2 SQL are read-only services: execute,
// transaction and batch insert are refused before any request.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/drivers/turso_connection.h"
#include "db/result_names.h"
#include "result/error.h"
#include "result/first_rows.h"
#include "result/value.h"
#include "services/cloudflare-d1/d1_client.h"
#include "services/r2sql/r2sql_client.h"
#include "services/rqlite/rqlite_client.h"
#include "services/turso-remote/turso_remote_client.h"
#include "services/workers-analytics-engine/wae_client.h"
#include "settings/config.h"
#include "support/byte_buffer.h"
#include "support/runtime.h"

namespace qx::db {

struct RqliteConnection {
  explicit RqliteConnection(services::RqliteClient c) : client(std::move(c)) {}
  services::RqliteClient client;
};
struct D1Connection {
  explicit D1Connection(services::D1Client c) : client(std::move(c)) {}
  services::D1Client client;
};
struct WorkersAnalyticsEngineConnection {
  explicit WorkersAnalyticsEngineConnection(services::WaeClient c) : client(std::move(c)) {}
  services::WaeClient client;
};
struct R2SqlConnection {
  explicit R2SqlConnection(services::R2SqlClient c) : client(std::move(c)) {}
  services::R2SqlClient client;
};
using RqlitePtr = std::shared_ptr<RqliteConnection>;
using D1Ptr = std::shared_ptr<D1Connection>;
using WaePtr = std::shared_ptr<WorkersAnalyticsEngineConnection>;
using R2SqlPtr = std::shared_ptr<R2SqlConnection>;

// The API origin of the Workers Analytics Engine and R2 SQL clients: the public one, or for tests the
// origin of a fake named by QX_CLOUDFLARE_API_ORIGIN.
std::string wae_api_origin();
std::string r2sql_api_origin();

// Connect and test rows. Client errors become DatabaseError Turso, Rqlite, D1, WorkersAnalyticsEngine or
// R2Sql with the client's text. The Turso rows serve the remote form (connect_turso chooses).
asio::awaitable<DatabaseConnection> connect_turso_remote(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_turso_remote(Runtime& runtime,
                                                              settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_rqlite(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_rqlite(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_d1(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_d1(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_wae(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_wae(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_r2sql(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_r2sql(Runtime& runtime, settings::ConnectionConfig config);

asio::awaitable<QueryResult> turso_query(TursoPtr c, std::string sql);
asio::awaitable<RowList> turso_select(TursoPtr c, std::string sql);
asio::awaitable<void> turso_execute(TursoPtr c, std::string sql);
// The sql_query and sql_select replies of a remote connection, the rows encoded while they arrive.
asio::awaitable<ByteBuffer> turso_query_reply(TursoPtr c, std::string sql,
                                              std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> turso_select_reply(TursoPtr c, std::string sql);
asio::awaitable<void> turso_transaction(TursoPtr c, std::vector<std::string> sqls);

asio::awaitable<QueryResult> rqlite_query(RqlitePtr c, std::string sql);
asio::awaitable<RowList> rqlite_select(RqlitePtr c, std::string sql);
// The sql_query and sql_select replies, the rows encoded as the body is read.
asio::awaitable<ByteBuffer> rqlite_query_reply(RqlitePtr c, std::string sql,
                                               std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> rqlite_select_reply(RqlitePtr c, std::string sql);
asio::awaitable<void> rqlite_execute(RqlitePtr c, std::string sql);
asio::awaitable<void> rqlite_transaction(RqlitePtr c, std::vector<std::string> sqls);

asio::awaitable<QueryResult> d1_query(D1Ptr c, std::string sql);
asio::awaitable<RowList> d1_select(D1Ptr c, std::string sql);
// The sql_query and sql_select replies, the rows encoded as the body is read.
asio::awaitable<ByteBuffer> d1_query_reply(D1Ptr c, std::string sql,
                                           std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> d1_select_reply(D1Ptr c, std::string sql);
asio::awaitable<void> d1_execute(D1Ptr c, std::string sql);
// One statement after another; the first failure ends it. No transaction statements are added: statements
// that ran before a failure stay done.
asio::awaitable<void> d1_transaction(D1Ptr c, std::vector<std::string> sqls);

asio::awaitable<QueryResult> wae_query(WaePtr c, std::string sql);
asio::awaitable<RowList> wae_select(WaePtr c, std::string sql);
// The sql_query and sql_select replies, the rows encoded as the body is read.
asio::awaitable<ByteBuffer> wae_query_reply(WaePtr c, std::string sql,
                                            std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> wae_select_reply(WaePtr c, std::string sql);
asio::awaitable<QueryResult> r2sql_query(R2SqlPtr c, std::string sql);
asio::awaitable<RowList> r2sql_select(R2SqlPtr c, std::string sql);
// The sql_query and sql_select replies, the rows encoded as the body is read.
asio::awaitable<ByteBuffer> r2sql_query_reply(R2SqlPtr c, std::string sql,
                                              std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> r2sql_select_reply(R2SqlPtr c, std::string sql);

// The refusals of the read-only services: "Response: Workers Analytics Engine is read-only." and
// "R2 SQL is read-only.".
DatabaseError wae_read_only();
DatabaseError r2sql_read_only();

}  // namespace qx::db
