#include "db/engines/http_engines.h"

#include <concepts>
#include <optional>

#include "db/result_names.h"
#include "engines/http_engine_options.h"
#include "result/encode.h"
#include "result/encoding_row_sink.h"
#include "result/error.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// The statements a transaction runs around its texts.
struct TransactionScript {
  const char* begin;
  const char* commit;
  const char* rollback;
};

// What differs between the engines: the error kind, the client's call that runs one statement (whole, and
// its rows into a RowSink), and the transaction script, if the engine has transactions. The client's
// errors are its own; the shape below wraps them.
template <class P>
struct Engine;

template <>
struct Engine<ClickHousePtr> {
  static constexpr auto kind = DatabaseErrorKind::ClickHouse;
  static auto run(ClickHouseConnection& c, std::string sql) {
    return engines::clickhouse_query(c.client, std::move(sql));
  }
  static auto run_into(ClickHouseConnection& c, std::string sql, RowSink& rows) {
    return engines::clickhouse_query_into(c.client, std::move(sql), rows);
  }
  // The statements run one after another in the connection's server session.
  static constexpr std::optional<TransactionScript> script = std::nullopt;
};

template <>
struct Engine<DatabendPtr> {
  static constexpr auto kind = DatabaseErrorKind::Databend;
  static auto run(DatabendConnection& c, std::string sql) {
    return engines::databend_query(c.client, std::move(sql));
  }
  static auto run_into(DatabendConnection& c, std::string sql, RowSink& rows) {
    return engines::databend_query_into(c.client, std::move(sql), rows);
  }
  // The texts share server state through the session the client carries from one text to the next.
  static constexpr std::optional<TransactionScript> script = TransactionScript{"BEGIN", "COMMIT", "ROLLBACK"};
};

template <class P>
requires std::derived_from<typename P::element_type, TrinoFamilyConnection>
struct Engine<P> {
  static constexpr auto kind =
      std::is_same_v<P, TrinoPtr> ? DatabaseErrorKind::Trino : DatabaseErrorKind::Presto;
  static auto run(TrinoFamilyConnection& c, std::string sql) {
    return engines::trino_query(c.client, std::move(sql));
  }
  static auto run_into(TrinoFamilyConnection& c, std::string sql, RowSink& rows) {
    return engines::trino_query_into(c.client, std::move(sql), rows);
  }
  // Carried from text to text by the transaction id of the session headers.
  static constexpr std::optional<TransactionScript> script =
      TransactionScript{"START TRANSACTION;", "COMMIT;", "ROLLBACK;"};
};

// Runs the statements one after another under the connection's lock; the first failure ends the run.
template <class P>
asio::awaitable<std::vector<QueryResult>> run_locked(P c, std::vector<std::string> sqls) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  std::vector<QueryResult> results;
  try {
    for (auto& sql : sqls) {
      auto running = Engine<P>::run(*c, std::move(sql));
      results.push_back(co_await std::move(running));
    }
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(Engine<P>::kind);
  }
  co_return results;
}

// The start text, the texts, the commit text under one hold of the lock, so no other command of the
// connection runs inside the transaction. After a failed text the rollback text runs; its own failure is
// reported in place of the text's.
template <class P>
asio::awaitable<void> run_transaction(P c, std::vector<std::string> sqls, const char* begin,
                                      const char* commit, const char* rollback) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    auto starting = Engine<P>::run(*c, begin);
    co_await std::move(starting);
    std::exception_ptr failed;
    for (auto& sql : sqls) {
      try {
        auto running = Engine<P>::run(*c, std::move(sql));
        co_await std::move(running);
      } catch (const std::exception&) {
        failed = std::current_exception();
      }
      if (failed) break;
    }
    if (failed) {
      auto rolling = Engine<P>::run(*c, rollback);
      co_await std::move(rolling);
      std::rethrow_exception(failed);
    }
    auto committing = Engine<P>::run(*c, commit);
    co_await std::move(committing);
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(Engine<P>::kind);
  }
}

// A statement's sql_query (`query`) or sql_select reply, encoded while its rows arrive, under the
// connection's lock: no row list is kept.
template <class P>
asio::awaitable<ByteBuffer> encoded_reply(P c, std::string sql, bool query,
                                          std::shared_ptr<FirstRows> first = nullptr) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  EncodingRowSink rows(query, std::move(first));
  QueryResult result;
  try {
    auto running = Engine<P>::run_into(*c, std::move(sql), rows);
    result = co_await std::move(running);
  } catch (const DatabaseCommandError&) {
    throw;  // the encoder's own (a length beyond 32 bits), not the engine's
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(Engine<P>::kind);
  }
  co_return std::move(rows).document(result);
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
  return std::make_shared<ClickHouseConnection>(client_call(DatabaseErrorKind::ClickHouse, [&] {
    return engines::clickhouse_connect(runtime.executor(), options);
  }));
}

DatabendPtr open_databend(Runtime& runtime, ConnectionConfig& config) {
  auto options = engines::databend_options_from_config(
      std::get<static_cast<std::size_t>(ConnectionKind::Databend)>(config.value));
  return std::make_shared<DatabendConnection>(client_call(DatabaseErrorKind::Databend, [&] {
    return engines::databend_connect(runtime.executor(), std::move(options));
  }));
}

template <class P, ConnectionKind K>
P open_trino_family(Runtime& runtime, ConnectionConfig& config) {
  const auto& record = std::get<static_cast<std::size_t>(K)>(config.value);
  return std::make_shared<typename P::element_type>(client_call(Engine<P>::kind, [&] {
    if constexpr (K == ConnectionKind::Trino) {
      return engines::trino_connect(runtime.executor(), record);
    } else {
      return engines::presto_connect(runtime.executor(), record);
    }
  }));
}

}  // namespace

// The one shape of every engine's entry points, over Engine<P>.

template <class P>
asio::awaitable<QueryResult> http_engine_query(P c, std::string sql) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  auto running = run_locked(std::move(c), std::move(sqls));
  auto results = co_await std::move(running);
  co_return std::move(results.front());
}

template <class P>
asio::awaitable<RowList> http_engine_select(P c, std::string sql) {
  auto running = http_engine_query(std::move(c), std::move(sql));
  QueryResult result = co_await std::move(running);
  co_return std::move(result.rows);
}

template <class P>
asio::awaitable<void> http_engine_execute(P c, std::string sql) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  auto running = run_locked(std::move(c), std::move(sqls));
  co_await std::move(running);
}

template <class P>
asio::awaitable<void> http_engine_transaction(P c, std::vector<std::string> sqls) {
  if constexpr (Engine<P>::script) {
    auto running = run_transaction(std::move(c), std::move(sqls), Engine<P>::script->begin,
                                   Engine<P>::script->commit, Engine<P>::script->rollback);
    co_await std::move(running);
  } else {
    auto running = run_locked(std::move(c), std::move(sqls));
    co_await std::move(running);
  }
}

template <class P>
asio::awaitable<ByteBuffer> http_engine_query_reply(P c, std::string sql, std::shared_ptr<FirstRows> first) {
  return encoded_reply(std::move(c), std::move(sql), true, std::move(first));
}

template <class P>
asio::awaitable<ByteBuffer> http_engine_select_reply(P c, std::string sql) {
  return encoded_reply(std::move(c), std::move(sql), false);
}

#define QX_HTTP_ENGINE(P)                                                                                   \
  template asio::awaitable<QueryResult> http_engine_query(P, std::string);                                  \
  template asio::awaitable<RowList> http_engine_select(P, std::string);                                     \
  template asio::awaitable<void> http_engine_execute(P, std::string);                                       \
  template asio::awaitable<void> http_engine_transaction(P, std::vector<std::string>);                      \
  template asio::awaitable<ByteBuffer> http_engine_query_reply(P, std::string, std::shared_ptr<FirstRows>); \
  template asio::awaitable<ByteBuffer> http_engine_select_reply(P, std::string);
QX_HTTP_ENGINE(ClickHousePtr)
QX_HTTP_ENGINE(DatabendPtr)
QX_HTTP_ENGINE(TrinoPtr)
QX_HTTP_ENGINE(PrestoPtr)
#undef QX_HTTP_ENGINE

namespace {

template <class P>
asio::awaitable<std::optional<std::string>> version_of(P c, std::string sql) {
  auto reading = http_engine_select(std::move(c), std::move(sql));
  co_return take_first_string(co_await std::move(reading));
}

}  // namespace

asio::awaitable<DatabaseConnection> connect_clickhouse(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_clickhouse(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_clickhouse(Runtime& runtime, ConnectionConfig config) {
  auto testing =
      version_of(open_clickhouse(runtime, config, true), "SELECT concat('ClickHouse version: ', version());");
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

}  // namespace qx::db
