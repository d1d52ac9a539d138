#include "db/kestrune/kestrune.h"

#include "db/result_names.h"
#include "kestrune/error.h"
#include "result/error.h"

namespace qx::db {
namespace {

using kestrune::KestruneError;

DatabaseError kestrune_error(const KestruneError& e) {
  return {DatabaseErrorKind::Kestrune, e.what(), std::make_exception_ptr(e)};
}

asio::awaitable<void> reconnect(KestrunePtr c) {
  struct Settle {
    std::atomic<bool>& flag;
    ~Settle() { flag.store(false, std::memory_order_release); }
  } settle{*c->reconnecting};
  auto locking = c->client->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    auto connecting = kestrune_connect(c->runtime, *c->config, c->connect_timeout);
    c->client->client = co_await std::move(connecting);
  } catch (...) {
    // The old client stays; the next request on it fails again and starts the next attempt.
  }
}

// At most one reconnect per connection at a time: the flag is swapped before the task starts.
void spawn_reconnect(const KestrunePtr& c) {
  if (c->reconnecting->exchange(true)) return;
  c->runtime.spawn(reconnect(c), [](std::exception_ptr) {});
}

// Call inside a catch block, with the lock still held. A client that is no longer in step (the connection
// is gone, or a reply was left part-read, or the exchange was abandoned) is replaced in the background; a
// server error reply leaves it as it is. Rethrows the failure as the core's error.
[[noreturn]] void exchange_failed(const KestrunePtr& c) {
  if (!c->client->client->in_step()) spawn_reconnect(c);
  try {
    throw;
  } catch (const KestruneError& e) {
    throw kestrune_error(e);
  }
}

asio::awaitable<void> send_close(std::shared_ptr<KestruneClientSlot> slot) {
  auto locking = slot->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    // A stream out of step could be in the middle of an earlier request: nothing more is written to it.
    if (slot->client && slot->client->in_step()) co_await slot->client->close_request();
  } catch (...) {
  }
}

QueryResult into_query_result(kestrune::KestruneResultSet rs) {
  QueryResult out;
  out.columns.reserve(rs.columns.size());
  for (auto& column : rs.columns) out.columns.push_back({std::move(column.name), std::move(column.type)});
  out.rows = values_into_rows(std::move(rs.values), out.columns.size());
  out.rows_affected = rs.rows_affected;
  out.duration = static_cast<std::uint32_t>(rs.duration);
  return out;
}

}  // namespace

KestruneConnection::KestruneConnection(Runtime& rt, settings::KestruneConfig settings,
                                       std::unique_ptr<kestrune::KestruneClient> first,
                                       std::chrono::steady_clock::duration limit)
    : runtime(rt),
      config(std::make_shared<const settings::KestruneConfig>(std::move(settings))),
      client(std::make_shared<KestruneClientSlot>()),
      reconnecting(std::make_shared<std::atomic<bool>>(false)),
      connect_timeout(limit) {
  client->client = std::move(first);
}

KestruneConnection::~KestruneConnection() {
  if (runtime.in_io_thread()) runtime.spawn(send_close(client), [](std::exception_ptr) {});
}

asio::awaitable<kestrune::KestruneResultSet> kestrune_query_locked(KestrunePtr c, std::string sql,
                                                                   kestrune::ResultSink* sink) {
  auto locking = c->client->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    co_return co_await c->client->client->query(sql, sink);
  } catch (...) {
    exchange_failed(c);
  }
}

asio::awaitable<QueryResult> KestruneAdapter::query(KestrunePtr c, std::string sql) {
  auto querying = kestrune_query_locked(std::move(c), std::move(sql));
  // Converted once the lock is released, so that other requests are not held up.
  co_return into_query_result(co_await std::move(querying));
}

asio::awaitable<RowList> KestruneAdapter::select(KestrunePtr c, std::string sql) {
  auto querying = KestruneAdapter::query(std::move(c), std::move(sql));
  co_return (co_await std::move(querying)).rows;
}

asio::awaitable<void> KestruneAdapter::execute(KestrunePtr c, std::string sql) {
  auto locking = c->client->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    co_await c->client->client->execute(sql);
  } catch (...) {
    exchange_failed(c);
  }
}

asio::awaitable<void> KestruneAdapter::transaction(KestrunePtr c, std::vector<std::string> sqls) {
  auto locking = c->client->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    co_await c->client->client->batch(sqls);
  } catch (...) {
    exchange_failed(c);
  }
}

asio::awaitable<std::optional<CountMismatch>> KestruneAdapter::counted_transaction(
    KestrunePtr c, std::vector<std::string> sqls, ExpectedCounts expected) {
  auto locking = c->client->mutex.lock();
  auto lock = co_await std::move(locking);
  auto& client = *c->client->client;
  std::optional<CountMismatch> mismatch;
  std::exception_ptr failed;
  try {
    co_await client.execute("BEGIN");
    for (std::size_t i = 0; i < sqls.size() && !mismatch; ++i)
      mismatch = count_mismatch(expected, i, (co_await client.query(sqls[i])).rows_affected);
    if (!mismatch) co_await client.execute("COMMIT");
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed || mismatch) {
    // A lost connection's transaction ends with it; on one still in step the rollback is sent, and the error
    // reported is the first one.
    if (client.in_step()) {
      try {
        co_await client.execute("ROLLBACK");
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    if (failed) {
      try {
        std::rethrow_exception(failed);
      } catch (...) {
        exchange_failed(c);
      }
    }
  }
  co_return mismatch;
}

}  // namespace qx::db
