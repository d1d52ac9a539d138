/*
 * Runs statements on a SQL Server client that requests share under an async mutex, and replaces
 * that client after a failure that breaks it. A request takes the lock, then hands its exchange to
 * with_recovery, which ties it to the connection's cancel source and turns client errors into
 * DatabaseError. Queries and selects go through mssql_batch, while execute and the two transaction
 * forms lock for themselves. First connections and reopened ones share open_client, so the initial
 * statement runs on both.
 */
#include "db/mssql/mssql.h"

#include <cstdlib>

#include "db/mssql/value.h"
#include "db/postgres/postgres.h"
#include "db/result_names.h"
#include "net/error.h"
#include "net/tcp.h"
#include "result/error.h"
#include "support/ascii.h"
#include "support/timeout.h"
#include "tds/error.h"

namespace qx::db {
namespace {

DatabaseError mssql_error(const tds::TdsError& error) {
  return {DatabaseErrorKind::MsSql, error.what(), std::make_exception_ptr(error)};
}

struct Opened {
  std::string host;
  std::uint16_t port;
};

// A host of "." is SQL Server's shorthand for the local machine, which a name lookup would not
// resolve. With no port given, "." becomes localhost and 1433, the server's default port.
Opened endpoint(const tds::ClientSettings& settings) {
  std::string host = settings.host.value_or("localhost");
  if (host == ".") host = "localhost";
  return {host, settings.port.value_or(1433)};
}

asio::awaitable<std::unique_ptr<tds::TdsClient>> connect_and_login(const tds::ClientSettings& settings) {
  Opened at = endpoint(settings);
  net::StreamPtr tcp;
  try {
    tcp = co_await net::tcp_connect(at.host, at.port);  // each resolved address in turn; no delay on
  } catch (const net::NetError& e) {
    // Recast as a client error, because the callers further up catch TdsError and would let a
    // NetError through.
    throw tds::TdsError::io(e.what());
  }
  co_return co_await tds::TdsClient::login(std::move(tcp), settings, at.host, at.port);
}

asio::awaitable<std::unique_ptr<tds::TdsClient>> open_client(tds::ClientSettings settings,
                                                             std::optional<std::string> initial) {
  std::unique_ptr<tds::TdsClient> client;
  try {
    // One time limit covers the TCP connection and the login together; the initial statement runs
    // after it, outside the limit. The settings are passed by reference to this coroutine's own
    // copy.
    auto connecting = with_timeout(connect_and_login(settings), settings.connect_timeout);
    client = co_await std::move(connecting);
  } catch (const TimedOut&) {
    throw tds::TdsError::io("timed out");
  }
  if (initial) {
    try {
      co_await client->execute(*initial);
    } catch (const tds::TdsError&) {
      // No caller has received the client yet, so it is closed here before the error leaves.
      client->close();
      throw;
    }
  }
  co_return client;
}

// Replaces a client that an I/O or protocol failure left out of step. When reopening fails, its error is
// the one reported and the broken client stays, so that the next statement tries again.
asio::awaitable<void> recover(MsSqlConnection& c, const tds::TdsError& failure) {
  // An error that leaves the client in step needs no new one, and a connection that has been
  // closed must not be reopened.
  if (!failure.breaks_client() || c.closed.cancelled()) co_return;
  try {
    auto fresh = co_await open_client(c.settings, c.initial);
    // The old client is closed only once the new one has opened and run its initial statement, so
    // c.client is never left empty by a failed attempt.
    c.client->close();
    c.client = std::move(fresh);
  } catch (const tds::TdsError& reopening) {
    throw mssql_error(reopening);
  }
}

// Converts each row as it arrives, so that the wire's cells of a row are freed at once.
class KeptRows final : public tds::ResultSink {
 public:
  void columns(const std::vector<tds::ColumnInfo>& columns) override {
    result.columns = mssql_columns(columns);
  }
  void row(std::vector<tds::Cell>& cells) override {
    Row row;
    row.reserve(cells.size());
    for (auto& cell : cells) row.push_back(mssql_cell_value(std::move(cell)));
    result.rows.push_back(std::move(row));
  }
  QueryResult result;
};

// The execute operation's exchange; the caller holds the mutex.
asio::awaitable<void> execute_locked(MsSqlConnection& c, std::string_view sql) {
  // SQL Server wants CREATE SCHEMA to begin its batch, so such a text is sent as a plain batch.
  if (mssql_is_create_schema(sql))
    co_await c.client->batch(sql);
  else
    co_await c.client->execute(sql);
}

// Runs one exchange under the held mutex; a failure goes through recovery before it is thrown. Closing the
// connection cancels the exchange wherever it waits.
template <class T, class F>
asio::awaitable<T> with_recovery(MsSqlConnection& c, F exchange) {
  // The error is carried out of the handler because C++ allows no co_await inside a catch block,
  // and recovery has to await.
  std::optional<tds::TdsError> failure;
  try {
    co_return co_await with_cancel(exchange(), c.closed.token());
  } catch (const tds::TdsError& e) {
    failure = e;
  } catch (const Cancelled&) {
    c.client->close();  // the reply may stand half-read
    // Cancellation skips recover: the connection is being closed, so no replacement client is
    // opened.
    throw mssql_error(tds::TdsError::io("the connection was closed"));
  }
  // If reopening fails, recover throws its own error and the line below is not reached. Otherwise
  // the statement's error is reported on a fresh client; the statement itself is not run again.
  co_await recover(c, *failure);
  throw mssql_error(*failure);
}

}  // namespace

// A variable set to an empty string counts as unset. With neither variable usable the path comes
// back empty, and the caller stores it as the pin file all the same.
std::filesystem::path mssql_known_certs_file() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".local" / "share";
  else
    return {};
  return base / "app.quarnetix.desktop" / "mssql_known_certs";
}

MsSqlClientConfig mssql_client_config(settings::MsSqlConfig record) {
  MsSqlClientConfig out;
  tds::ClientSettings& s = out.settings;
  s.host = record.host ? std::move(*record.host) : std::string("localhost");
  s.port = record.port;
  // Every kind of authentication other than a SQL Server login is treated as integrated.
  if (auto* login = std::get_if<settings::MsSqlAuthConfig::SqlServer>(&record.auth.value))
    s.authentication = tds::SqlLogin{std::move(login->user), std::move(login->password)};
  else
    s.authentication = tds::Integrated{};
  s.database = std::move(record.database);
  s.application_name = "Quarnetix";
  s.readonly = record.readonly;
  s.encryption = tds::EncryptOn;
  s.trust.pin_file = mssql_known_certs_file();
  out.initial = std::move(record.initial);
  return out;
}

// Compares from the very first byte, so "create schema app" matches while a leading blank or a
// second space between the words does not. What follows the prefix is not looked at.
bool mssql_is_create_schema(std::string_view sql) {
  static constexpr std::string_view kPrefix = "CREATE SCHEMA";
  std::size_t at = 0;
  for (char want : kPrefix) {
    if (at >= sql.size()) return false;
    // Made unsigned because plain char may be signed, and then a byte such as 0xC5 would compare
    // as a negative number.
    auto c = static_cast<unsigned char>(sql[at]);
    // Upper-casing maps only two non-ASCII letters onto these: dotless i and long s.
    if (c == 0xC4 && at + 1 < sql.size() && static_cast<unsigned char>(sql[at + 1]) == 0xB1) {
      if (want != 'I') return false;
      at += 2;
    } else if (c == 0xC5 && at + 1 < sql.size() && static_cast<unsigned char>(sql[at + 1]) == 0xBF) {
      if (want != 'S') return false;
      // The long s is two bytes in UTF-8, C5 BF, but stands for one letter of the prefix, so the
      // position in the text moves on by two.
      at += 2;
    } else {
      if (ascii_upper(static_cast<char>(c)) != want) return false;
      ++at;
    }
  }
  return true;
}

asio::awaitable<std::unique_ptr<tds::TdsClient>> mssql_open_client(tds::ClientSettings settings,
                                                                   std::optional<std::string> initial) {
  try {
    co_return co_await open_client(std::move(settings), std::move(initial));
  } catch (const tds::TdsError& e) {
    throw mssql_error(e);
  }
}

asio::awaitable<MsSqlPtr> mssql_connect(tds::ClientSettings settings, std::optional<std::string> initial) {
  // Copies are passed here because the originals move into the connection below, where recover
  // needs them to open another client.
  auto opening = mssql_open_client(settings, initial);
  auto client = co_await std::move(opening);
  co_return std::make_shared<MsSqlConnection>(std::move(client), std::move(settings), std::move(initial));
}

asio::awaitable<std::string> mssql_version(tds::ClientSettings settings, std::optional<std::string> initial) {
  auto connecting = mssql_connect(std::move(settings), std::move(initial));
  // This is the only lasting pointer to the connection, which therefore goes away when the
  // coroutine ends.
  MsSqlPtr c = co_await std::move(connecting);
  auto selecting = MsSqlAdapter::select(c, "SELECT @@VERSION;");
  co_return take_first_string(co_await std::move(selecting));
}

// The sink is held by reference across every wait, so the caller must keep it alive until the
// awaited call has finished.
asio::awaitable<std::uint32_t> mssql_batch(MsSqlPtr c, std::string sql, tds::ResultSink& first) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  // The clock starts once the lock is held, so time spent waiting behind other statements is not
  // part of the duration.
  std::int64_t start = monotonic_ns();
  co_await with_recovery<void>(*c, [&]() { return c->client->batch(sql, first); });
  co_return elapsed_millis(start);
}

asio::awaitable<QueryResult> MsSqlAdapter::query(MsSqlPtr c, std::string sql) {
  KeptRows kept;
  auto running = mssql_batch(std::move(c), std::move(sql), kept);
  // The rows are already in the sink when this wait ends; the duration is the last field to be
  // filled.
  kept.result.duration = co_await std::move(running);
  co_return std::move(kept.result);
}

asio::awaitable<RowList> MsSqlAdapter::select(MsSqlPtr c, std::string sql) {
  auto querying = MsSqlAdapter::query(std::move(c), std::move(sql));
  co_return (co_await std::move(querying)).rows;
}

asio::awaitable<void> MsSqlAdapter::execute(MsSqlPtr c, std::string sql) {
  auto locking = c->mutex.lock();
  // Held until the coroutine ends, so a recovery that replaces the client also happens under the
  // lock.
  auto lock = co_await std::move(locking);
  co_await with_recovery<void>(*c, [&]() { return execute_locked(*c, sql); });
}

asio::awaitable<void> MsSqlAdapter::transaction(MsSqlPtr c, std::vector<std::string> sqls) {
  // A T-SQL batch is not atomic: an explicit transaction around it makes a failure leave nothing behind.
  std::string text = postgres_transaction_text(sqls);
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  co_await with_recovery<void>(*c, [&]() -> asio::awaitable<void> {
    auto& client = *c->client;
    co_await client.batch("BEGIN TRANSACTION");
    std::optional<tds::TdsError> failure;
    try {
      co_await execute_locked(*c, text);
    } catch (const tds::TdsError& e) {
      if (e.breaks_client()) throw;  // the server rolls back a lost session's transaction itself
      // The session is still usable, so the rollback can run on it. It is sent after the handler,
      // where awaiting is allowed.
      failure = e;
    }
    if (failure) {
      std::optional<tds::TdsError> lost;
      try {
        // An error may already have made the server end the transaction, and a ROLLBACK without
        // one would be an error itself; hence the test of @@TRANCOUNT.
        co_await client.batch("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
      } catch (const tds::TdsError& rollback) {
        // A rollback error that leaves the client usable is dropped in favour of the first
        // failure. One that breaks the client takes its place, so that with_recovery sees it and
        // reopens.
        if (rollback.breaks_client()) lost = rollback;
      }
      throw lost ? *lost : *failure;
    }
    // Reached only when the texts ran without a client error.
    co_await client.batch("COMMIT TRANSACTION");
  });
}

std::string mssql_counted_batch(const std::vector<std::string>& sqls, const ExpectedCounts& expected) {
  // ROWCOUNT_BIG() is read at once into a variable: the IF that tests it would reset it.
  std::string text = "DECLARE @qx_n bigint;\n";
  // For the single text "DELETE FROM t" with 1 row expected, the loop writes the text, a line with
  // ";", then a test that selects (0, count) and returns if the count is not 1.
  for (std::size_t i = 0; i < sqls.size(); ++i) {
    // On a line of its own, so that a text ending in a line comment cannot swallow what follows.
    text += sqls[i];
    text += "\n";
    std::string_view s = sqls[i];
    // Only the view is trimmed, to find the last visible character: "DELETE FROM t; " gets no
    // second semicolon, and its trailing blank stays in the batch.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
      s.remove_suffix(1);
    if (!s.ends_with(';')) text += ";\n";
    // The list of counts may be shorter than the list of texts or hold empty entries; those texts
    // run untested.
    if (i < expected.size() && expected[i]) {
      const std::string index = std::to_string(i);
      // RETURN ends the batch, so later texts do not run. If text 2 changes 5 rows where 1 was
      // expected, the answer is the row (2, 5).
      text += "SET @qx_n = ROWCOUNT_BIG(); IF @qx_n <> " + std::to_string(*expected[i]) + " BEGIN SELECT " +
              index + " AS qx_index, @qx_n AS qx_affected; RETURN; END;";
    }
    text += "\n";
  }
  return text;
}

namespace {

// The batch's answer: the row its failed test selected, or none when every count was the one expected.
std::optional<CountMismatch> counted_batch_mismatch(const std::optional<tds::ResultSet>& answer) {
  if (!answer || answer->rows.empty()) return std::nullopt;
  // Both integer widths are accepted because the index is written as a literal, which the server
  // types as int, while the count comes from a bigint variable. A negative or differently typed
  // cell is a protocol error.
  auto number = [](tds::Cell& cell) -> std::uint64_t {
    SqlValue v = mssql_cell_value(std::move(cell));
    if (auto* n = std::get_if<std::int64_t>(&v.v); n && *n >= 0) return static_cast<std::uint64_t>(*n);
    if (auto* n = std::get_if<std::int32_t>(&v.v); n && *n >= 0) return static_cast<std::uint64_t>(*n);
    throw tds::TdsError::protocol("the row count test answered a row that is not two counts");
  };
  // A copy, since reading a cell moves from it and the answer is const.
  auto row = answer->rows.front();
  // Checked before any cell is read, so that a row of another shape is refused instead of being
  // taken for counts.
  if (answer->columns.size() != 2 || row.size() != 2 || answer->columns[0].name != "qx_index")
    throw tds::TdsError::protocol("the row count test answered a row that is not two counts");
  return CountMismatch{static_cast<std::size_t>(number(row[0])), number(row[1])};
}

}  // namespace

asio::awaitable<std::optional<CountMismatch>> MsSqlAdapter::counted_transaction(MsSqlPtr c,
                                                                                std::vector<std::string> sqls,
                                                                                ExpectedCounts expected) {
  std::string text = mssql_counted_batch(sqls, expected);
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  co_return co_await with_recovery<std::optional<CountMismatch>>(
      *c, [&]() -> asio::awaitable<std::optional<CountMismatch>> {
        auto& client = *c->client;
        co_await client.batch("BEGIN TRANSACTION");
        std::optional<tds::TdsError> failure;
        std::optional<CountMismatch> mismatch;
        try {
          // The answer is interpreted inside the try, so one of the wrong shape takes the same
          // path as a failed batch.
          mismatch = counted_batch_mismatch(co_await client.batch(text));
        } catch (const tds::TdsError& e) {
          if (e.breaks_client()) throw;  // the server rolls back a lost session's transaction itself
          failure = e;
        }
        // A wrong count is undone like an error, but it is returned as a value and not thrown.
        if (failure || mismatch) {
          std::optional<tds::TdsError> lost;
          try {
            co_await client.batch("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
          } catch (const tds::TdsError& rollback) {
            if (rollback.breaks_client()) lost = rollback;
          }
          // The order matters: a broken client must reach with_recovery to be replaced, even if
          // that hides the failure or the mismatch that led here.
          if (lost) throw *lost;
          if (failure) throw *failure;
          co_return mismatch;
        }
        co_await client.batch("COMMIT TRANSACTION");
        co_return std::nullopt;
      });
}

// Does not take the mutex, because the request to be ended may be holding it. The client itself is
// closed by with_recovery when the cancellation arrives there.
void MsSqlAdapter::close(MsSqlConnection& c) {
  c.closed.cancel();
}

}  // namespace qx::db
