/*
 * Runs SQL in a Databricks session, one holder of the client's async mutex at a time, and turns
 * client errors into DatabaseError. Two helpers reach the server with a statement: `run` expects
 * the caller to hold the lock, while query_into takes it itself. The plain query holds it for one
 * `run`, and select, execute and the connection test build on that. Both transaction forms hold it
 * from their first statement to commit or rollback and call `run` directly, so no other statement
 * gets in between. Replies go through query_into, which feeds a sink that encodes the rows.
 */
#include "db/engines/databricks.h"

#include "db/result_names.h"
#include "result/encoding_row_sink.h"
#include "result/error.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

asio::awaitable<DatabricksPtr> open(Runtime& runtime, ConnectionConfig config) {
  auto record = std::move(config).get<ConnectionKind::Databricks>();
  try {
    auto connecting = engines::databricks_connect(runtime, std::move(record));
    // The await stays inside the try because the connect runs, and fails, only once awaited.
    co_return std::make_shared<DatabricksConnection>(co_await std::move(connecting));
  } catch (const engines::DatabricksError&) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::Databricks);
  }
}

// Runs one text; the caller holds the lock.
asio::awaitable<engines::DatabricksQueryResult> run(engines::DatabricksClient& client, std::string sql) {
  try {
    auto running = engines::databricks_run_statement(client, std::move(sql));
    co_return co_await std::move(running);
  } catch (const engines::DatabricksError&) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::Databricks);
  }
}

// A negative count taken bit for bit would read as some 18 quintillion rows; it counts as none.
std::optional<std::uint64_t> rows_affected(std::optional<std::int64_t> count) {
  // So -1 gives nullopt while 0 stays a real count of zero. counted_transaction depends on the
  // difference: zero is compared with the expected count, but nullopt fails the set.
  if (count && *count >= 0) return static_cast<std::uint64_t>(*count);
  return std::nullopt;
}

// The parameter hides the function `run` inside this body. It is taken by value so that columns
// and rows can be moved, not copied.
QueryResult into_query_result(engines::DatabricksQueryResult run) {
  QueryResult result;
  result.columns = std::move(run.columns);
  result.rows = std::move(run.rows);  // the client's cells are already SqlValues of the same kinds
  result.rows_affected = rows_affected(run.rows_affected);
  // A duration the client did not give is reported as 0.
  result.duration = run.duration.value_or(0);
  return result;
}

// Runs one text under the lock, its rows into `rows` while each page is decoded; the page is freed before
// the next one is fetched.
asio::awaitable<engines::FinishedOutcome> query_into(DatabricksConnection& c, std::string sql,
                                                     RowSink& rows) {
  // The lock lives until this coroutine ends, by return or by exception. `c` and `rows` are
  // references, so the caller must keep both alive until then.
  auto locking = c.client->mutex.lock();
  auto lock = co_await std::move(locking);
  try {
    auto running = engines::databricks_run_statement(*c.client, std::move(sql), rows);
    co_return co_await std::move(running);
  } catch (const engines::DatabricksError&) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::Databricks);
  }
}

// The sql_query (`query`) or sql_select reply.
asio::awaitable<ByteBuffer> encoded_reply(DatabricksConnection& c, std::string sql, bool query,
                                          std::shared_ptr<FirstRows> first = nullptr) {
  // The sink sits in this frame, which outlasts the awaited query_into that fills it.
  EncodingRowSink rows(query, std::move(first));
  auto running = query_into(c, std::move(sql), rows);
  const engines::FinishedOutcome outcome = co_await std::move(running);
  // By now query_into has ended and released the lock. The outcome supplies what the sink is not
  // given row by row: whether there is a result set, its columns, count and duration.
  co_return std::move(rows).document(outcome.has_result_set, outcome.columns,
                                     rows_affected(outcome.rows_affected), outcome.duration.value_or(0));
}

}  // namespace

// The doubled backslash leaves a \n escape for the SQL literal to turn into a line break; the
// single ones only break the statement's own lines. split(...)[0] keeps the version up to its
// first space. Without coalesce a null version would make the whole concat null.
const char* const kDatabricksVersionStatement =
    "SELECT concat(\n"
    "                'Apache Spark: ', split(version(), ' ')[0],\n"
    "                '\\n', \n"
    "                'Databricks Runtime: ', coalesce(current_version().dbr_version, 'null'),\n"
    "                '\\n',\n"
    "                'Databricks SQL: ', coalesce(current_version().dbsql_version, 'null')\n"
    "            ) AS info;";

asio::awaitable<DatabaseConnection> connect_databricks(Runtime& runtime, ConnectionConfig config) {
  auto opening = open(runtime, std::move(config));
  co_return DatabaseConnection(co_await std::move(opening));
}

asio::awaitable<std::optional<std::string>> test_databricks(Runtime& runtime, ConnectionConfig config) {
  auto opening = open(runtime, std::move(config));
  auto c = co_await std::move(opening);
  // The connection is moved into the select, so the test keeps no hold on it while the reply is
  // turned into the text it returns.
  auto reading = DatabricksAdapter::select(std::move(c), kDatabricksVersionStatement);
  co_return take_first_string(co_await std::move(reading));
}

asio::awaitable<QueryResult> DatabricksAdapter::query(DatabricksPtr c, std::string sql) {
  // Declared outside the block so that it survives the lock, which is released before the result
  // is converted.
  engines::DatabricksQueryResult result;
  {
    auto locking = c->client->mutex.lock();
    auto lock = co_await std::move(locking);
    auto running = run(*c->client, std::move(sql));
    result = co_await std::move(running);
  }
  co_return into_query_result(std::move(result));
}

asio::awaitable<ByteBuffer> DatabricksAdapter::query_reply(DatabricksPtr c, std::string sql,
                                                           std::shared_ptr<FirstRows> first) {
  // encoded_reply takes the connection by reference. Awaiting it here, instead of returning its
  // awaitable, keeps `c` in this frame and the connection alive until the reply is done.
  auto replying = encoded_reply(*c, std::move(sql), true, std::move(first));
  co_return co_await std::move(replying);
}

asio::awaitable<ByteBuffer> DatabricksAdapter::select_reply(DatabricksPtr c, std::string sql) {
  auto replying = encoded_reply(*c, std::move(sql), false);
  co_return co_await std::move(replying);
}

asio::awaitable<RowList> DatabricksAdapter::select(DatabricksPtr c, std::string sql) {
  auto querying = DatabricksAdapter::query(std::move(c), std::move(sql));
  // Keeps the rows alone; columns, count and duration are dropped.
  co_return (co_await std::move(querying)).rows;
}

asio::awaitable<void> DatabricksAdapter::execute(DatabricksPtr c, std::string sql) {
  auto querying = DatabricksAdapter::query(std::move(c), std::move(sql));
  co_await std::move(querying);
}

asio::awaitable<void> DatabricksAdapter::transaction(DatabricksPtr c, std::vector<std::string> sqls) {
  // Held to the end of the function. The texts below go to `run` and not to execute, which would
  // ask for this same lock.
  auto locking = c->client->mutex.lock();
  auto lock = co_await std::move(locking);
  auto& client = *c->client;
  // Only a count of exactly one skips the transaction: an empty list still sends the begin and
  // commit with nothing between them.
  if (sqls.size() == 1) {
    auto running = run(client, std::move(sqls.front()));
    co_await std::move(running);
    co_return;
  }
  // A refused begin leaves at once, before any text has been sent.
  auto beginning = run(client, "BEGIN TRANSACTION");
  co_await std::move(beginning);
  // A co_await is not allowed inside a catch handler, so the error is kept here and the rollback
  // is sent after the loop.
  std::exception_ptr failed;
  for (auto& sql : sqls) {
    try {
      auto running = run(client, std::move(sql));
      co_await std::move(running);
    } catch (const DatabaseError&) {
      failed = std::current_exception();
    }
    if (failed) break;
  }
  if (failed) {
    try {
      auto rolling = run(client, "ROLLBACK TRANSACTION");
      co_await std::move(rolling);
    } catch (const DatabaseError&) {
      // The failed text's error is the one the user needs.
    }
    std::rethrow_exception(failed);
  }
  auto committing = run(client, "COMMIT TRANSACTION");
  co_await std::move(committing);
}

asio::awaitable<std::optional<CountMismatch>> DatabricksAdapter::counted_transaction(
    DatabricksPtr c, std::vector<std::string> sqls, ExpectedCounts expected) {
  auto locking = c->client->mutex.lock();
  auto lock = co_await std::move(locking);
  auto& client = *c->client;
  try {
    // Begun even for a single text, since a wrong count is known only after the text has run and
    // must still be undone.
    auto beginning = run(client, "BEGIN TRANSACTION");
    co_await std::move(beginning);
  } catch (const std::exception&) {
    // The code below relies on this call not returning: going on would run the texts outside a
    // transaction.
    rethrow_refused_transaction(DatabaseErrorKind::Databricks);
  }
  std::optional<CountMismatch> mismatch;
  std::exception_ptr failed;
  // Either a mismatch or a failure ends the loop through its condition, so the texts after it are
  // not sent.
  for (std::size_t i = 0; i < sqls.size() && !mismatch && !failed; ++i) {
    try {
      auto running = run(client, std::move(sqls[i]));
      const auto affected = rows_affected((co_await std::move(running)).rows_affected);
      // A text without an expected count runs unchecked. With three texts and a single entry in
      // `expected`, the second and third are never compared.
      if (i < expected.size() && expected[i]) {
        // Thrown inside the try on purpose: the handler below stores it, and the rollback is sent
        // before the caller sees it. The number counts from 1, so i = 0 is statement 1.
        if (!affected)
          throw DatabaseError(DatabaseErrorKind::Databricks, "The server gave no row count for statement " +
                                                                 std::to_string(i + 1) +
                                                                 "; the set was rolled back");
        // Stays empty when the counts agree, which lets the loop go on.
        mismatch = count_mismatch(expected, i, *affected);
      }
    } catch (const DatabaseError&) {
      failed = std::current_exception();
    }
  }
  if (failed || mismatch) {
    // Unlike a plain transaction's, a rollback that fails is reported: the set may not have been undone.
    auto rolling = run(client, "ROLLBACK TRANSACTION");
    co_await std::move(rolling);
    // At most one of the two is set, as a throw skips the assignment to `mismatch`. A failure is
    // thrown, while a mismatch is returned as a value; both come after the rollback.
    if (failed) std::rethrow_exception(failed);
    co_return mismatch;
  }
  // Reached only when the texts have all run and no compared count differed. The nullopt below
  // therefore tells the caller that the set is committed.
  auto committing = run(client, "COMMIT TRANSACTION");
  co_await std::move(committing);
  co_return std::nullopt;
}

}  // namespace qx::db
