#include "db/result_names.h"
#include "db/engines/http_engines.h"

#include "result/encode.h"
#include "result/encoding_row_sink.h"
#include "result/error.h"
#include "engines/http_engine_options.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

template <class P>
constexpr DatabaseErrorKind kind_of() {
  if constexpr (std::is_same_v<P, ClickHousePtr>) {
    return DatabaseErrorKind::ClickHouse;
  } else if constexpr (std::is_same_v<P, DatabendPtr>) {
    return DatabaseErrorKind::Databend;
  } else if constexpr (std::is_same_v<P, TrinoPtr>) {
    return DatabaseErrorKind::Trino;
  } else {
    return DatabaseErrorKind::Presto;
  }
}

// The client call of each variant; its error is the client's own, wrapped by the callers.
asio::awaitable<QueryResult> client_query(ClickHouseConnection& c, std::string sql) {
  return engines::clickhouse_query(c.client, std::move(sql));
}
asio::awaitable<QueryResult> client_query(DatabendConnection& c, std::string sql) {
  return engines::databend_query(c.client, std::move(sql));
}
asio::awaitable<QueryResult> client_query(TrinoFamilyConnection& c, std::string sql) {
  return engines::trino_query(c.client, std::move(sql));
}

// Runs the statements one after another under the connection's lock; the first failure ends the run.
template <class P>
asio::awaitable<std::vector<QueryResult>> run_locked(P c, std::vector<std::string> sqls) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  std::vector<QueryResult> results;
  try {
    for (auto& sql : sqls) {
      auto running = client_query(*c, std::move(sql));
      results.push_back(co_await std::move(running));
    }
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind_of<P>());
  }
  co_return results;
}

// The start text, the texts, the commit text under one hold of the lock. After a failed text the rollback
// text runs; its own failure is reported in place of the text's.
template <class P>
asio::awaitable<void> run_transaction(P c, std::vector<std::string> sqls, const char* begin, const char* commit,
                                      const char* rollback) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    auto starting = client_query(*c, begin);
    co_await std::move(starting);
    std::exception_ptr failed;
    for (auto& sql : sqls) {
      try {
        auto running = client_query(*c, std::move(sql));
        co_await std::move(running);
      } catch (const std::exception&) {
        failed = std::current_exception();
      }
      if (failed) break;
    }
    if (failed) {
      auto rolling = client_query(*c, rollback);
      co_await std::move(rolling);
      std::rethrow_exception(failed);
    }
    auto committing = client_query(*c, commit);
    co_await std::move(committing);
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind_of<P>());
  }
}

template <class P>
asio::awaitable<QueryResult> run_one(P c, std::string sql) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  auto running = run_locked(std::move(c), std::move(sqls));
  auto results = co_await std::move(running);
  co_return std::move(results.front());
}

template <class P>
asio::awaitable<RowList> rows_of(P c, std::string sql) {
  auto running = run_one(std::move(c), std::move(sql));
  QueryResult result = co_await std::move(running);
  co_return std::move(result.rows);
}

template <class P>
asio::awaitable<void> discard(P c, std::vector<std::string> sqls) {
  auto running = run_locked(std::move(c), std::move(sqls));
  co_await std::move(running);
}

template <class F>
auto client_call(DatabaseErrorKind kind, F make) {
  try {
    return make();
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind);
  }
}

ClickHousePtr open_clickhouse(Runtime& runtime, ConnectionConfig& config, bool bounded_replies = false) {
  auto options = engines::clickhouse_options_from_config(
      std::get<static_cast<std::size_t>(ConnectionKind::ClickHouse)>(config.value));
  options.bounded_replies = bounded_replies;
  return std::make_shared<ClickHouseConnection>(client_call(
      DatabaseErrorKind::ClickHouse, [&] { return engines::clickhouse_connect(runtime.executor(), options); }));
}

DatabendPtr open_databend(Runtime& runtime, ConnectionConfig& config) {
  auto options = engines::databend_options_from_config(
      std::get<static_cast<std::size_t>(ConnectionKind::Databend)>(config.value));
  return std::make_shared<DatabendConnection>(client_call(
      DatabaseErrorKind::Databend, [&] { return engines::databend_connect(runtime.executor(), std::move(options)); }));
}

template <class P, ConnectionKind K>
P open_trino_family(Runtime& runtime, ConnectionConfig& config) {
  const auto& record = std::get<static_cast<std::size_t>(K)>(config.value);
  return std::make_shared<typename P::element_type>(client_call(kind_of<P>(), [&] {
    if constexpr (K == ConnectionKind::Trino) {
      return engines::trino_connect(runtime.executor(), record);
    } else {
      return engines::presto_connect(runtime.executor(), record);
    }
  }));
}

template <class P>
asio::awaitable<std::optional<std::string>> version_of(P c, std::string sql) {
  auto reading = rows_of(std::move(c), std::move(sql));
  co_return take_first_string(co_await std::move(reading));
}

}  // namespace

asio::awaitable<DatabaseConnection> connect_clickhouse(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_clickhouse(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_clickhouse(Runtime& runtime, ConnectionConfig config) {
  auto testing = version_of(open_clickhouse(runtime, config, true), "SELECT concat('ClickHouse version: ', version());");
  co_return co_await std::move(testing);
}

asio::awaitable<DatabaseConnection> connect_databend(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_databend(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_databend(Runtime& runtime, ConnectionConfig config) {
  auto testing = version_of(open_databend(runtime, config), "SELECT version();");
  co_return co_await std::move(testing);
}

asio::awaitable<DatabaseConnection> connect_trino(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_trino_family<TrinoPtr, ConnectionKind::Trino>(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_trino(Runtime& runtime, ConnectionConfig config) {
  auto testing = version_of(open_trino_family<TrinoPtr, ConnectionKind::Trino>(runtime, config),
                            "SELECT concat('Trino version: ', version())");
  co_return co_await std::move(testing);
}

asio::awaitable<DatabaseConnection> connect_presto(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_trino_family<PrestoPtr, ConnectionKind::Presto>(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_presto(Runtime& runtime, ConnectionConfig config) {
  auto testing =
      version_of(open_trino_family<PrestoPtr, ConnectionKind::Presto>(runtime, config),
                 "SELECT concat('Presto version: ', node_version) FROM system.runtime.nodes LIMIT 1");
  co_return co_await std::move(testing);
}

asio::awaitable<QueryResult> clickhouse_query(ClickHousePtr c, std::string sql) {
  return run_one(std::move(c), std::move(sql));
}
asio::awaitable<RowList> clickhouse_select(ClickHousePtr c, std::string sql) {
  return rows_of(std::move(c), std::move(sql));
}
asio::awaitable<void> clickhouse_execute(ClickHousePtr c, std::string sql) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  return discard(std::move(c), std::move(sqls));
}
asio::awaitable<void> clickhouse_transaction(ClickHousePtr c, std::vector<std::string> sqls) {
  return discard(std::move(c), std::move(sqls));
}

namespace {

// A statement's sql_query (`query`) or sql_select reply, encoded while its rows arrive, under the connection's
// lock: run(client, sink) is the client's call that writes them into the sink.
template <class P, class Run>
asio::awaitable<ByteBuffer> encoded_reply(P c, bool query, Run run, std::shared_ptr<FirstRows> first = nullptr) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  EncodingRowSink rows(query, std::move(first));
  QueryResult result;
  try {
    auto running = run(c->client, rows);
    result = co_await std::move(running);
  } catch (const DatabaseCommandError&) {
    throw;  // the encoder's own (a length beyond 32 bits), not the engine's
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind_of<P>());
  }
  if (!query) co_return encode_select_document(std::move(rows).take(true));
  co_return encode_query_document(result.columns, std::move(rows).take(true), result.rows_affected, result.duration);
}

asio::awaitable<ByteBuffer> clickhouse_reply(ClickHousePtr c, std::string sql, bool query,
                                             std::shared_ptr<FirstRows> first = nullptr) {
  return encoded_reply(std::move(c), query, [sql = std::move(sql)](auto& client, result::RowSink& rows) mutable {
    return engines::clickhouse_query_into(client, std::move(sql), rows);
  }, std::move(first));
}

}  // namespace

asio::awaitable<ByteBuffer> clickhouse_query_reply(ClickHousePtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  return clickhouse_reply(std::move(c), std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> clickhouse_select_reply(ClickHousePtr c, std::string sql) {
  return clickhouse_reply(std::move(c), std::move(sql), false);
}

asio::awaitable<QueryResult> databend_query(DatabendPtr c, std::string sql) {
  return run_one(std::move(c), std::move(sql));
}
asio::awaitable<RowList> databend_select(DatabendPtr c, std::string sql) {
  return rows_of(std::move(c), std::move(sql));
}
asio::awaitable<void> databend_execute(DatabendPtr c, std::string sql) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  return discard(std::move(c), std::move(sqls));
}
namespace {

asio::awaitable<ByteBuffer> databend_reply(DatabendPtr c, std::string sql, bool query,
                                           std::shared_ptr<FirstRows> first = nullptr) {
  return encoded_reply(std::move(c), query, [sql = std::move(sql)](auto& client, result::RowSink& rows) mutable {
    return engines::databend_query_into(client, std::move(sql), rows);
  }, std::move(first));
}

}  // namespace

asio::awaitable<ByteBuffer> databend_query_reply(DatabendPtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  return databend_reply(std::move(c), std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> databend_select_reply(DatabendPtr c, std::string sql) {
  return databend_reply(std::move(c), std::move(sql), false);
}
// They share server state through the session the client carries from one text to the next.
asio::awaitable<void> databend_transaction(DatabendPtr c, std::vector<std::string> sqls) {
  return run_transaction(std::move(c), std::move(sqls), "BEGIN", "COMMIT", "ROLLBACK");
}

template <class P>
asio::awaitable<QueryResult> trino_family_query(P c, std::string sql) {
  return run_one(std::move(c), std::move(sql));
}
template <class P>
asio::awaitable<RowList> trino_family_select(P c, std::string sql) {
  return rows_of(std::move(c), std::move(sql));
}
template <class P>
asio::awaitable<void> trino_family_execute(P c, std::string sql) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  return discard(std::move(c), std::move(sqls));
}
// Carried from text to text by the transaction id of the session headers. The lock is held for the whole
// list, so no other command of the connection runs inside the transaction.
template <class P>
asio::awaitable<void> trino_family_transaction(P c, std::vector<std::string> sqls) {
  return run_transaction(std::move(c), std::move(sqls), "START TRANSACTION;", "COMMIT;", "ROLLBACK;");
}

// Each reply's rows are encoded as they are read: no row list is kept.
template <class P>
asio::awaitable<ByteBuffer> trino_family_reply(P c, std::string sql, bool query,
                                               std::shared_ptr<FirstRows> first = nullptr) {
  return encoded_reply(std::move(c), query, [sql = std::move(sql)](auto& client, result::RowSink& rows) mutable {
    return engines::trino_query_into(client, std::move(sql), rows);
  }, std::move(first));
}

template <class P>
asio::awaitable<ByteBuffer> trino_family_query_reply(P c, std::string sql, std::shared_ptr<FirstRows> first) {
  return trino_family_reply(std::move(c), std::move(sql), true, std::move(first));
}
template <class P>
asio::awaitable<ByteBuffer> trino_family_select_reply(P c, std::string sql) {
  return trino_family_reply(std::move(c), std::move(sql), false);
}

template asio::awaitable<QueryResult> trino_family_query(TrinoPtr, std::string);
template asio::awaitable<QueryResult> trino_family_query(PrestoPtr, std::string);
template asio::awaitable<RowList> trino_family_select(TrinoPtr, std::string);
template asio::awaitable<RowList> trino_family_select(PrestoPtr, std::string);
template asio::awaitable<void> trino_family_execute(TrinoPtr, std::string);
template asio::awaitable<void> trino_family_execute(PrestoPtr, std::string);
template asio::awaitable<void> trino_family_transaction(TrinoPtr, std::vector<std::string>);
template asio::awaitable<void> trino_family_transaction(PrestoPtr, std::vector<std::string>);
template asio::awaitable<ByteBuffer> trino_family_query_reply(TrinoPtr, std::string, std::shared_ptr<FirstRows>);
template asio::awaitable<ByteBuffer> trino_family_query_reply(PrestoPtr, std::string, std::shared_ptr<FirstRows>);
template asio::awaitable<ByteBuffer> trino_family_select_reply(TrinoPtr, std::string);
template asio::awaitable<ByteBuffer> trino_family_select_reply(PrestoPtr, std::string);

}  // namespace qx::db
