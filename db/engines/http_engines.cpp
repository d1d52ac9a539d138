#include "db/engines/http_engines.h"

#include <concepts>
#include <optional>

#include "db/batch_insert/batch_insert.h"
#include "db/result_names.h"
#include "db/traits.h"
#include "engines/http_engine_options.h"
#include "result/encode.h"
#include "result/encoding_row_sink.h"
#include "result/error.h"
#include "testdata/random.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// What differs between the engines, per payload, in the vocabulary of db/traits.h. `client` is the
// connection's own, which a call may change (Databend, Trino and Presto rewrite their session headers from
// each reply), so the shape holds the connection's lock around each call on it. A batch insert's copies run
// outside that lock.
template <class C>
struct Engine;

template <>
struct Engine<ClickHouseConnection> {
  static constexpr auto kind = DatabaseErrorKind::ClickHouse;
  static constexpr const char* test_statement = "SELECT concat('ClickHouse version: ', version());";
  static constexpr auto version = kVersionFromTest;
  // A test's replies are bounded.
  static ClickHousePtr open(Runtime& runtime, const ConnectionConfig& config, bool testing) {
    auto options = engines::clickhouse_options_from_config(config.get<ConnectionKind::ClickHouse>());
    options.bounded_replies = testing;
    auto client = client_call(kind, [&] { return engines::clickhouse_connect(runtime.executor(), options); });
    if (config.get<ConnectionKind::ClickHouse>().readonly)
      client->read_only.store(engines::ClickHouseReadOnly::Probe, std::memory_order_relaxed);
    return std::make_shared<ClickHouseConnection>(std::move(client));
  }
  static engines::ClickHouseClientPtr& client(ClickHouseConnection& c) { return c.client; }
  static auto query(engines::ClickHouseClientPtr& client, std::string sql) {
    return engines::clickhouse_query(client, std::move(sql));
  }
  static auto into(engines::ClickHouseClientPtr& client, std::string sql, RowSink& rows, bool) {
    return engines::clickhouse_query_into(client, std::move(sql), rows);
  }
  static constexpr auto document = kFallback;
  static constexpr auto select = kFallback;
  static constexpr auto execute = kFallback;
  // The statements run one after another in the connection's server session.
  static constexpr auto transaction = kFallback;
  static constexpr auto read_only_error = kFallback;
  static constexpr auto batch_runs = kFallback;
  // The server refuses a second statement in a session while one runs, so the copies run outside the
  // window's session, each statement on a clone of its own, naming the connection's database.
  static engines::ClickHouseClientPtr batch_client(ClickHouseConnection& c) {
    auto base = engines::clone_clickhouse_client(*c.client);
    base->session_id.clear();
    return base;
  }
  static auto batch_statement(engines::ClickHouseClientPtr& base, std::string sql) {
    return engines::clickhouse_query(engines::clone_clickhouse_client(*base), std::move(sql));
  }
};

template <>
struct Engine<DatabendConnection> {
  static constexpr auto kind = DatabaseErrorKind::Databend;
  static constexpr const char* test_statement = "SELECT version();";
  static constexpr auto version = kVersionFromTest;
  static DatabendPtr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    auto options = engines::databend_options_from_config(config.get<ConnectionKind::Databend>());
    return std::make_shared<DatabendConnection>(
        client_call(kind, [&] { return engines::databend_connect(runtime.executor(), std::move(options)); }));
  }
  static engines::DatabendClient& client(DatabendConnection& c) { return c.client; }
  static auto query(engines::DatabendClient& client, std::string sql) {
    return engines::databend_query(client, std::move(sql));
  }
  static auto into(engines::DatabendClient& client, std::string sql, RowSink& rows, bool) {
    return engines::databend_query_into(client, std::move(sql), rows);
  }
  static constexpr auto document = kFallback;
  static constexpr auto select = kFallback;
  static constexpr auto execute = kFallback;
  // The texts share server state through the session the client carries from one text to the next.
  static constexpr TransactionTexts transaction{"BEGIN", "COMMIT", "ROLLBACK"};
  static constexpr auto read_only_error = kFallback;
  static constexpr auto batch_runs = kFallback;
  static constexpr auto batch_client = kFallback;
  static constexpr auto batch_statement = kFallback;
};

// Trino and Presto share one traits type.
template <class C>
inline constexpr bool is_trino = std::is_same_v<C, TrinoConnection>;

template <class C>
requires std::derived_from<C, TrinoFamilyConnection>
struct Engine<C> {
  static constexpr auto kind = is_trino<C> ? DatabaseErrorKind::Trino : DatabaseErrorKind::Presto;
  static constexpr const char* test_statement =
      is_trino<C> ? "SELECT concat('Trino version: ', version())"
                  : "SELECT concat('Presto version: ', node_version) FROM system.runtime.nodes LIMIT 1";
  static constexpr auto version = kVersionFromTest;
  static std::shared_ptr<C> open(Runtime& runtime, const ConnectionConfig& config, bool) {
    return std::make_shared<C>(client_call(kind, [&] {
      if constexpr (is_trino<C>) {
        return engines::trino_connect(runtime.executor(), config.get<ConnectionKind::Trino>());
      } else {
        return engines::presto_connect(runtime.executor(), config.get<ConnectionKind::Presto>());
      }
    }));
  }
  static engines::TrinoClient& client(TrinoFamilyConnection& c) { return c.client; }
  static auto query(engines::TrinoClient& client, std::string sql) {
    return engines::trino_query(client, std::move(sql));
  }
  static auto into(engines::TrinoClient& client, std::string sql, RowSink& rows, bool) {
    return engines::trino_query_into(client, std::move(sql), rows);
  }
  static constexpr auto document = kFallback;
  static constexpr auto select = kFallback;
  static constexpr auto execute = kFallback;
  // Carried from text to text by the transaction id of the session headers.
  static constexpr TransactionTexts transaction{"START TRANSACTION;", "COMMIT;", "ROLLBACK;"};
  static constexpr auto read_only_error = kFallback;
  static constexpr auto batch_runs = kFallback;
  static engines::TrinoClient batch_client(TrinoFamilyConnection& c) {
    return engines::clone_trino_client(c.client);
  }
  static constexpr auto batch_statement = kFallback;
};

// The traits of a payload, checked for the whole vocabulary.
template <class C>
using E = Traits<Engine<C>>;

// Runs the statements one after another under the connection's lock; the first failure ends the run.
template <class C>
asio::awaitable<std::vector<QueryResult>> query_locked(std::shared_ptr<C> c, std::vector<std::string> sqls) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  std::vector<QueryResult> results;
  try {
    for (auto& sql : sqls) {
      auto running = E<C>::query(E<C>::client(*c), std::move(sql));
      results.push_back(co_await std::move(running));
    }
  } catch (const std::exception&) {
    rethrow_wrapped(E<C>::kind);
  }
  co_return results;
}

// Each text for its effect, one after another under one hold of the lock; the first failure ends the run.
template <class C>
asio::awaitable<void> execute_locked(std::shared_ptr<C> c, std::vector<std::string> sqls) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  for (auto& sql : sqls) {
    auto running = wrapped(E<C>::kind, execute_with<E<C>>(E<C>::client(*c), std::move(sql)));
    co_await std::move(running);
  }
}

// The start text, the texts, the commit text under one hold of the lock, so no other command of the
// connection runs inside the transaction. After a failed text the rollback text runs; its own failure is
// reported in place of the text's.
template <class C>
asio::awaitable<void> transaction_locked(std::shared_ptr<C> c, std::vector<std::string> sqls,
                                         const TransactionTexts& texts) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  auto& client = E<C>::client(*c);
  try {
    auto starting = execute_with<E<C>>(client, texts.begin);
    co_await std::move(starting);
    std::exception_ptr failed;
    for (auto& sql : sqls) {
      try {
        auto running = execute_with<E<C>>(client, std::move(sql));
        co_await std::move(running);
      } catch (const std::exception&) {
        failed = std::current_exception();
      }
      if (failed) break;
    }
    if (failed) {
      auto rolling = execute_with<E<C>>(client, texts.rollback);
      co_await std::move(rolling);
      std::rethrow_exception(failed);
    }
    auto committing = execute_with<E<C>>(client, texts.commit);
    co_await std::move(committing);
  } catch (const std::exception&) {
    rethrow_wrapped(E<C>::kind);
  }
}

// Whether the session the client carries is inside a transaction, as the server's last reply said.
bool in_transaction(const engines::DatabendClient& client) {
  return engines::databend_in_transaction(client);
}
bool in_transaction(const engines::TrinoClient& client) {
  return engines::trino_in_transaction(client);
}

// The counted form of transaction_locked. Whether a transaction is open is read from the session each reply
// rewrites, never assumed: a start the server answers without one sends nothing more, and a transaction the
// server ends on its own is not rolled back again (nor reported as checked).
template <class C>
asio::awaitable<std::optional<CountMismatch>> counted_locked(std::shared_ptr<C> c,
                                                             std::vector<std::string> sqls,
                                                             ExpectedCounts expected) {
  constexpr auto kind = E<C>::kind;
  const TransactionTexts& texts = E<C>::transaction;
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  auto& client = E<C>::client(*c);
  if (in_transaction(client))
    throw DatabaseError(kind,
                        "The session has a transaction open; end it before applying. Nothing was applied");
  try {
    auto starting = execute_with<E<C>>(client, texts.begin);
    co_await std::move(starting);
  } catch (const std::exception&) {
    rethrow_refused_transaction(kind);
  }
  if (!in_transaction(client))
    throw DatabaseError(kind, "The server opened no transaction; nothing was applied");
  std::optional<CountMismatch> mismatch;
  std::exception_ptr failed;
  for (std::size_t i = 0; i < sqls.size() && !mismatch && !failed; ++i) {
    const std::string number = std::to_string(i + 1);
    try {
      auto running = E<C>::query(client, std::move(sqls[i]));
      const QueryResult result = co_await std::move(running);
      if (!in_transaction(client))
        throw DatabaseError(kind, "The server ended the transaction at statement " + number +
                                      "; what ran up to it may have been applied unchecked");
      if (i < expected.size() && expected[i]) {
        if (!result.rows_affected)
          throw DatabaseError(
              kind, "The server gave no row count for statement " + number + "; the set was rolled back");
        mismatch = count_mismatch(expected, i, *result.rows_affected);
      }
    } catch (const std::exception&) {
      failed = std::current_exception();
    }
  }
  try {
    if (failed || mismatch) {
      if (in_transaction(client)) {
        auto rolling = execute_with<E<C>>(client, texts.rollback);
        co_await std::move(rolling);
      }
      if (failed) std::rethrow_exception(failed);
      co_return mismatch;
    }
    auto committing = execute_with<E<C>>(client, texts.commit);
    co_await std::move(committing);
  } catch (const std::exception&) {
    rethrow_wrapped(kind);
  }
  co_return std::nullopt;
}

// A statement's sql_query (`query`) or sql_select reply, encoded while its rows arrive, under the
// connection's lock: no row list is kept.
template <class C>
asio::awaitable<ByteBuffer> encoded_reply(std::shared_ptr<C> c, std::string sql, bool query,
                                          std::shared_ptr<FirstRows> first = nullptr) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  EncodingRowSink rows(query, std::move(first));
  auto running = wrapped(E<C>::kind, E<C>::into(E<C>::client(*c), std::move(sql), rows, query));
  const auto result = co_await std::move(running);
  co_return document_of<E<C>>(std::move(rows), result);
}

// The client as it is between two statements of the window's own, copied under the connection's lock.
template <class C>
asio::awaitable<decltype(batch_client_of<E<C>>(std::declval<C&>()))> copy_locked(std::shared_ptr<C> c) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  co_return batch_client_of<E<C>>(*c);
}

// One statement of a batch insert on its own copy of the base client; the copy lives in the run's frame.
template <class C, class Copy>
asio::awaitable<void> run_copy(Copy copy, std::string statement) {
  auto running = batch_statement_with<E<C>>(copy, std::move(statement));
  co_await std::move(running);
}

template <class C>
asio::awaitable<void> refuse_writes() {
  co_await fail_with<void>(E<C>::read_only_error());
}

}  // namespace

// The one shape of every engine's operations, over its traits.

template <class C>
asio::awaitable<DatabaseConnection> HttpEngineAdapter<C>::connect(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(E<C>::open(runtime, config, false));
}

template <class C>
asio::awaitable<std::optional<std::string>> HttpEngineAdapter<C>::test(Runtime& runtime,
                                                                       ConnectionConfig config) {
  auto testing = test_with<E<C>, HttpEngineAdapter<C>>(E<C>::open(runtime, config, true));
  co_return co_await std::move(testing);
}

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
  if constexpr (falls_back<decltype(E<C>::select)>) {
    auto running = query(std::move(c), std::move(sql));
    QueryResult result = co_await std::move(running);
    co_return std::move(result.rows);
  } else {
    auto locking = c->mutex.lock();
    auto lock = co_await std::move(locking);
    auto running = wrapped(E<C>::kind, E<C>::select(E<C>::client(*c), std::move(sql)));
    co_return co_await std::move(running);
  }
}

template <class C>
asio::awaitable<void> HttpEngineAdapter<C>::execute(Ptr c, std::string sql) {
  if constexpr (!falls_back<decltype(E<C>::read_only_error)>) {
    co_await refuse_writes<C>();
  } else {
    std::vector<std::string> sqls;
    sqls.push_back(std::move(sql));
    auto running = execute_locked(std::move(c), std::move(sqls));
    co_await std::move(running);
  }
}

template <class C>
asio::awaitable<void> HttpEngineAdapter<C>::transaction(Ptr c, std::vector<std::string> sqls) {
  if constexpr (!falls_back<decltype(E<C>::read_only_error)>) {
    co_await refuse_writes<C>();
  } else if constexpr (is_texts<decltype(E<C>::transaction)>) {
    auto running = transaction_locked(std::move(c), std::move(sqls), E<C>::transaction);
    co_await std::move(running);
  } else if constexpr (falls_back<decltype(E<C>::transaction)>) {
    auto running = execute_locked(std::move(c), std::move(sqls));
    co_await std::move(running);
  } else {
    auto locking = c->mutex.lock();
    auto lock = co_await std::move(locking);
    auto running = wrapped(E<C>::kind, E<C>::transaction(E<C>::client(*c), std::move(sqls)));
    co_await std::move(running);
  }
}

template <class C>
asio::awaitable<std::optional<CountMismatch>> HttpEngineAdapter<C>::counted_transaction(
    Ptr c, std::vector<std::string> sqls, ExpectedCounts expected) requires HttpEngineTransactions<C> {
  static_assert(is_texts<decltype(E<C>::transaction)>, "a kind counted in its transaction needs its texts");
  return counted_locked(std::move(c), std::move(sqls), std::move(expected));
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
  static_assert(refuses_writes<C> == !falls_back<decltype(E<C>::read_only_error)>,
                "Adapter<C>::read_only and the traits' read_only_error disagree");
  if constexpr (!falls_back<decltype(E<C>::read_only_error)>) {
    co_await refuse_writes<C>();
  } else {
    auto copying = copy_locked(std::move(c));
    auto base = co_await std::move(copying);
    ChunkStarter start = [base = std::move(base)](std::string statement) {
      return run_copy<C>(base, std::move(statement));
    };
    auto running = wrapped(
        E<C>::kind,
        run_chunks_concurrently(*chunks, batch_runs_of<E<C>>(kConcurrentChunkRuns), std::move(start)));
    co_await std::move(running);
  }
}

static_assert(!HttpEngineTransactions<ClickHouseConnection> &&
              !is_texts<decltype(E<ClickHouseConnection>::transaction)>);
template struct HttpEngineAdapter<ClickHouseConnection>;
template struct HttpEngineAdapter<DatabendConnection>;
template struct HttpEngineAdapter<TrinoConnection>;
template struct HttpEngineAdapter<PrestoConnection>;

}  // namespace qx::db
