#pragma once
// BigQuery connections: the engines/ client, shared without a lock (it never changes after it is built and
// its token source serialises its own renewals), so statements of one connection may overlap.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/connection.h"
#include "db/result_names.h"
#include "engines/bigquery/bigquery_client.h"
#include "result/first_rows.h"
#include "result/value.h"
#include "settings/config.h"
#include "support/byte_buffer.h"
#include "support/runtime.h"

namespace qx::db {

struct BigQueryConnection {
  explicit BigQueryConnection(engines::BigQueryClient c) : client(std::move(c)) {}
  engines::BigQueryClient client;
};
using BigQueryPtr = std::shared_ptr<BigQueryConnection>;

// Where new BigQuery connections send their requests: Google's REST base and the key's token endpoint,
// unless a test points them at fakes.
void set_bigquery_endpoints(engines::BigQueryEndpoints endpoints);

// Connect and test rows; without a JSON key nothing is sent. Errors are DatabaseError BigQuery.
asio::awaitable<DatabaseConnection> connect_bigquery(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_bigquery(Runtime& runtime,
                                                          settings::ConnectionConfig config);

template <>
struct Adapter<BigQueryConnection> {
  static asio::awaitable<QueryResult> query(BigQueryPtr c, std::string sql);
  static asio::awaitable<RowList> select(BigQueryPtr c, std::string sql);
  // The sql_query and sql_select replies, the rows encoded as the reply is read.
  static asio::awaitable<ByteBuffer> query_reply(BigQueryPtr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(BigQueryPtr c, std::string sql);
  static asio::awaitable<void> execute(BigQueryPtr c, std::string sql);
  // No transaction: the texts run one after another until the first failure.
  static asio::awaitable<void> transaction(BigQueryPtr c, std::vector<std::string> sqls);
  // Up to kConcurrentChunkRuns statements in flight, each on a copy of the client.
  static asio::awaitable<void> batch_insert(BigQueryPtr c, SharedChunks chunks);
  // The database window's listing of the datasets, which is no SQL: a read-only connection sends it too.
  static bool answers_itself(std::string_view sql) {
    return sql.starts_with(engines::kBigQuerySchemataMarker);
  }
};
using BigQueryAdapter = Adapter<BigQueryConnection>;

}  // namespace qx::db
