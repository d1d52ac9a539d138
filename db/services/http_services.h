#pragma once
// Remote Turso, rqlite, Cloudflare D1, Workers Analytics Engine and R2 SQL connections: the services/
// clients without a lock, since each operation is one stateless request; copies of a connection share the
// client and its HTTP connections. Workers Analytics Engine and R2 SQL are read-only services: execute,
// transaction and batch insert are refused before any request, whatever the settings say.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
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

// The family's adapter: one shape over each service's traits (http_services.cpp, where it is instantiated
// for each payload below). Remote Turso's own adapter (turso_connection.h) chooses between this one and the
// driver libraries'.
template <class C>
struct ServiceAdapter {
  using Ptr = std::shared_ptr<C>;
  // The kind's connect and test rows (Turso's remote form: connect_turso chooses). Client errors become the
  // service's DatabaseError kind with the client's text.
  static asio::awaitable<DatabaseConnection> connect(Runtime& runtime, settings::ConnectionConfig config);
  static asio::awaitable<std::optional<std::string>> test(Runtime& runtime,
                                                          settings::ConnectionConfig config);
  static asio::awaitable<QueryResult> query(Ptr c, std::string sql);
  static asio::awaitable<RowList> select(Ptr c, std::string sql);
  static asio::awaitable<void> execute(Ptr c, std::string sql);
  // The service's own transaction, or one statement after another until the first failure.
  static asio::awaitable<void> transaction(Ptr c, std::vector<std::string> sqls);
  // The sql_query and sql_select replies, the rows encoded as the body is read.
  static asio::awaitable<ByteBuffer> query_reply(Ptr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(Ptr c, std::string sql);
  // Every statement one stateless request on a copy of the client, kConcurrentChunkRuns in flight (D1:
  // kD1ConcurrentChunkRuns); the first failure ends it.
  static asio::awaitable<void> batch_insert(Ptr c, SharedChunks chunks);
};

template <>
struct Adapter<RqliteConnection> : ServiceAdapter<RqliteConnection> {};
template <>
struct Adapter<D1Connection> : ServiceAdapter<D1Connection> {};
template <>
struct Adapter<WorkersAnalyticsEngineConnection> : ServiceAdapter<WorkersAnalyticsEngineConnection> {
  static constexpr bool read_only = true;
};
template <>
struct Adapter<R2SqlConnection> : ServiceAdapter<R2SqlConnection> {
  static constexpr bool read_only = true;
};

}  // namespace qx::db
