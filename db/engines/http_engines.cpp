#include "db/engines/http_engines.h"

#include <concepts>
#include <optional>

#include "db/batch_insert/batch_insert.h"
#include "db/result_names.h"
#include "engines/http_engine_options.h"
#include "result/encode.h"
#include "result/encoding_row_sink.h"
#include "result/error.h"
#include "testdata/random.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// The statements a transaction runs around its texts.
struct TransactionTexts {
  const char* begin;
  const char* commit;
  const char* rollback;
};

// What differs between the engines, per payload: the error kind, the client's call that runs one statement
// (query) and its rows into a RowSink (into), the transaction texts, if the engine has transactions, and for
// a batch insert the copy of the client taken under the lock (copy) and how a statement runs on a copy of
// that (query_copy). The client's errors are its own; the shape below wraps them.
template <class C>
struct Engine;

template <>
struct Engine<ClickHouseConnection> {
  static constexpr auto kind = DatabaseErrorKind::ClickHouse;
  static auto query(ClickHouseConnection& c, std::string sql) {
    return engines::clickhouse_query(c.client, std::move(sql));
  }
  static auto into(ClickHouseConnection& c, std::string sql, RowSink& rows) {
    return engines::clickhouse_query_into(c.client, std::move(sql), rows);
  }
  // The statements run one after another in the connection's server session.
  static constexpr std::optional<TransactionTexts> transaction = std::nullopt;
  // The server refuses a second statement in a session while one runs, so the copies run outside the
  // window's session, each statement on a clone of its own, naming the connection's database.
  static engines::ClickHouseClientPtr copy(ClickHouseConnection& c) {
    auto base = engines::clone_clickhouse_client(*c.client);
    base->session_id.clear();
    return base;
  }
  static auto query_copy(engines::ClickHouseClientPtr& base, std::string sql) {
    return engines::clickhouse_query(engines::clone_clickhouse_client(*base), std::move(sql));
  }
};

template <>
struct Engine<DatabendConnection> {
  static constexpr auto kind = DatabaseErrorKind::Databend;
  static auto query(DatabendConnection& c, std::string sql) {
    return engines::databend_query(c.client, std::move(sql));
  }
  static auto into(DatabendConnection& c, std::string sql, RowSink& rows) {
    return engines::databend_query_into(c.client, std::move(sql), rows);
  }
  // The texts share server state through the session the client carries from one text to the next.
  static constexpr std::optional<TransactionTexts> transaction =
      TransactionTexts{"BEGIN", "COMMIT", "ROLLBACK"};
  static engines::DatabendClient copy(DatabendConnection& c) { return c.client; }
  static auto query_copy(engines::DatabendClient& copy, std::string sql) {
    return engines::databend_query(copy, std::move(sql));
  }
};

template <class C>
requires std::derived_from<C, TrinoFamilyConnection>
struct Engine<C> {
  static constexpr auto kind =
      std::is_same_v<C, TrinoConnection> ? DatabaseErrorKind::Trino : DatabaseErrorKind::Presto;
  static auto query(TrinoFamilyConnection& c, std::string sql) {
    return engines::trino_query(c.client, std::move(sql));
  }
  static auto into(TrinoFamilyConnection& c, std::string sql, RowSink& rows) {
    return engines::trino_query_into(c.client, std::move(sql), rows);
  }
  // Carried from text to text by the transaction id of the session headers.
  static constexpr std::optional<TransactionTexts> transaction =
      TransactionTexts{"START TRANSACTION;", "COMMIT;", "ROLLBACK;"};
  static engines::TrinoClient copy(TrinoFamilyConnection& c) { return engines::clone_trino_client(c.client); }
  static auto query_copy(engines::TrinoClient& copy, std::string sql) {
    return engines::trino_query(copy, std::move(sql));
  }
};

// Runs the statements one after another under the connection's lock; the first failure ends the run.
template <class C>
asio::awaitable<std::vector<QueryResult>> query_locked(std::shared_ptr<C> c, std::vector<std::string> sqls) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  std::vector<QueryResult> results;
  try {
    for (auto& sql : sqls) {
      auto running = Engine<C>::query(*c, std::move(sql));
      results.push_back(co_await std::move(running));
    }
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(Engine<C>::kind);
  }
  co_return results;
}

// The start text, the texts, the commit text under one hold of the lock, so no other command of the
// connection runs inside the transaction. After a failed text the rollback text runs; its own failure is
// reported in place of the text's.
template <class C>
asio::awaitable<void> transaction_locked(std::shared_ptr<C> c, std::vector<std::string> sqls,
                                         const TransactionTexts& texts) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    auto starting = Engine<C>::query(*c, texts.begin);
    co_await std::move(starting);
    std::exception_ptr failed;
    for (auto& sql : sqls) {
      try {
        auto running = Engine<C>::query(*c, std::move(sql));
        co_await std::move(running);
      } catch (const std::exception&) {
        failed = std::current_exception();
      }
      if (failed) break;
    }
    if (failed) {
      auto rolling = Engine<C>::query(*c, texts.rollback);
      co_await std::move(rolling);
      std::rethrow_exception(failed);
    }
    auto committing = Engine<C>::query(*c, texts.commit);
    co_await std::move(committing);
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(Engine<C>::kind);
  }
}

// A statement's sql_query (`query`) or sql_select reply, encoded while its rows arrive, under the
// connection's lock: no row list is kept.
template <class C>
asio::awaitable<ByteBuffer> encoded_reply(std::shared_ptr<C> c, std::string sql, bool query,
                                          std::shared_ptr<FirstRows> first = nullptr) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  EncodingRowSink rows(query, std::move(first));
  QueryResult result;
  try {
    auto running = Engine<C>::into(*c, std::move(sql), rows);
    result = co_await std::move(running);
  } catch (const DatabaseCommandError&) {
    throw;  // the encoder's own (a length beyond 32 bits), not the engine's
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(Engine<C>::kind);
  }
  co_return std::move(rows).document(result);
}

// The client as it is between two statements of the window's own, copied under the connection's lock.
template <class C>
asio::awaitable<decltype(Engine<C>::copy(std::declval<C&>()))> copy_locked(std::shared_ptr<C> c) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  co_return Engine<C>::copy(*c);
}

// One statement of a batch insert on its own copy of the base client; the copy lives in the run's frame.
template <class C, class Client>
asio::awaitable<void> run_copy(Client copy, std::string statement) {
  auto running = Engine<C>::query_copy(copy, std::move(statement));
  co_await std::move(running);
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
  using C = typename P::element_type;
  const auto& record = std::get<static_cast<std::size_t>(K)>(config.value);
  return std::make_shared<C>(client_call(Engine<C>::kind, [&] {
    if constexpr (K == ConnectionKind::Trino) {
      return engines::trino_connect(runtime.executor(), record);
    } else {
      return engines::presto_connect(runtime.executor(), record);
    }
  }));
}

}  // namespace

// The one shape of every engine's operations, over its traits.

template <class C>
asio::awaitable<QueryResult> HttpEngineAdapter<C>::query(Ptr c, std::string sql) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  auto running = query_locked(std::move(c), std::move(sqls));
  auto results = co_await std::move(running);
  co_return std::move(results.front());
}

template <class C>
asio::awaitable<RowList> HttpEngineAdapter<C>::select(Ptr c, std::string sql) {
  auto running = query(std::move(c), std::move(sql));
  QueryResult result = co_await std::move(running);
  co_return std::move(result.rows);
}

template <class C>
asio::awaitable<void> HttpEngineAdapter<C>::execute(Ptr c, std::string sql) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  auto running = query_locked(std::move(c), std::move(sqls));
  co_await std::move(running);
}

template <class C>
asio::awaitable<void> HttpEngineAdapter<C>::transaction(Ptr c, std::vector<std::string> sqls) {
  if constexpr (Engine<C>::transaction) {
    auto running = transaction_locked(std::move(c), std::move(sqls), *Engine<C>::transaction);
    co_await std::move(running);
  } else {
    auto running = query_locked(std::move(c), std::move(sqls));
    co_await std::move(running);
  }
}

template <class C>
asio::awaitable<ByteBuffer> HttpEngineAdapter<C>::query_reply(Ptr c, std::string sql,
                                                              std::shared_ptr<FirstRows> first) {
  return encoded_reply(std::move(c), std::move(sql), true, std::move(first));
}

template <class C>
asio::awaitable<ByteBuffer> HttpEngineAdapter<C>::select_reply(Ptr c, std::string sql) {
  return encoded_reply(std::move(c), std::move(sql), false);
}

// No run holds the connection's lock while its request is on the wire: the lock is taken once, to copy the
// client. The copies share the one HTTP client, and what a run's replies change in the session stays with its
// copy.
template <class C>
asio::awaitable<void> HttpEngineAdapter<C>::batch_insert(Ptr c, SharedChunks chunks) {
  auto copying = copy_locked(std::move(c));
  auto base = co_await std::move(copying);
  try {
    auto running = run_chunks_concurrently(
        *chunks, kConcurrentChunkRuns,
        [base = std::move(base)](std::string statement) { return run_copy<C>(base, std::move(statement)); });
    co_await std::move(running);
  } catch (const DatabaseError&) {
    throw;
  } catch (const testdata::BatchInsertError&) {
    throw;
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(Engine<C>::kind);
  }
}

template struct HttpEngineAdapter<ClickHouseConnection>;
template struct HttpEngineAdapter<DatabendConnection>;
template struct HttpEngineAdapter<TrinoConnection>;
template struct HttpEngineAdapter<PrestoConnection>;

namespace {

template <class C>
asio::awaitable<std::optional<std::string>> version_of(std::shared_ptr<C> c, std::string sql) {
  auto reading = HttpEngineAdapter<C>::select(std::move(c), std::move(sql));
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
