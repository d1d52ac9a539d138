// Query, select, execute and transaction on the driver-library connections, each a job on the blocking
// pool. The SQLite family's calls hold the driver connection's lock (inside the bridge); DuckDB's do not.

#include "db/drivers/connection.h"

namespace qx::db {

asio::awaitable<QueryResult> driver_family_query(Runtime& runtime, drivers::SharedDriverConnection c,
                                                 std::string sql) {
  auto job = [c = std::move(c), sql = std::move(sql)] { return drivers::driver_query(*c, sql); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<RowList> driver_family_select(Runtime& runtime, drivers::SharedDriverConnection c,
                                              std::string sql) {
  auto job = [c = std::move(c), sql = std::move(sql)] { return drivers::driver_query_rows(*c, sql); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<void> driver_family_execute(Runtime& runtime, drivers::SharedDriverConnection c,
                                            std::string sql) {
  auto job = [c = std::move(c), sql = std::move(sql)] { drivers::driver_execute(*c, sql); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<void> driver_family_transaction(Runtime& runtime, drivers::SharedDriverConnection c,
                                                std::vector<std::string> sqls) {
  auto job = [c = std::move(c), sqls = std::move(sqls)] { drivers::driver_transaction(*c, sqls); };
  return run_driver_job(runtime, std::move(job));
}

namespace {

// Runs a text to its end and answers the count the engine gives for it.
std::uint64_t changed_rows(drivers::DriverRows& rows) {
  while (rows.next_block().rows > 0) {
  }
  return rows.rows_affected();
}

}  // namespace

asio::awaitable<std::optional<CountMismatch>> driver_family_counted_transaction(
    Runtime& runtime, drivers::SharedDriverConnection c, std::vector<std::string> sqls,
    ExpectedCounts expected) {
  auto job = [c = std::move(c), sqls = std::move(sqls), expected = std::move(expected)] {
    return c->locked([&](const drivers::DriverLibrary& library, void* handle) {
      drivers::execute_on(library, handle, "BEGIN");
      try {
        auto mismatch = first_count_mismatch(sqls, expected, [&](const std::string& sql) {
          drivers::DriverRows rows(library, handle, sql, drivers::TagTable::SqliteFamily);
          return changed_rows(rows);
        });
        drivers::execute_on(library, handle, mismatch ? "ROLLBACK" : "COMMIT");
        return mismatch;
      } catch (...) {
        // A failed COMMIT can leave the transaction open too; the error reported is the first one.
        try {
          drivers::execute_on(library, handle, "ROLLBACK");
        } catch (const drivers::DriverError&) {
        }
        throw;
      }
    });
  };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<QueryResult> DuckDbAdapter::query(DuckDbPtr c, std::string sql) {
  Runtime& runtime = c->runtime;
  auto job = [d = c->driver, sql = std::move(sql)] { return drivers::duckdb_query(*d, sql); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<RowList> DuckDbAdapter::select(DuckDbPtr c, std::string sql) {
  Runtime& runtime = c->runtime;
  auto job = [d = c->driver, sql = std::move(sql)] { return std::move(drivers::duckdb_query(*d, sql).rows); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<void> DuckDbAdapter::execute(DuckDbPtr c, std::string sql) {
  Runtime& runtime = c->runtime;
  auto job = [d = c->driver, sql = std::move(sql)] { drivers::duckdb_execute(*d, sql); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<void> DuckDbAdapter::transaction(DuckDbPtr c, std::vector<std::string> sqls) {
  Runtime& runtime = c->runtime;
  // Each text is its own driver call, as other commands of the window may run between them.
  auto run = [&runtime, d = c->driver](std::string sql) {
    auto job = [d, sql = std::move(sql)] { drivers::duckdb_execute(*d, sql); };
    return run_driver_job(runtime, std::move(job));
  };
  auto begin = run("BEGIN TRANSACTION;");
  co_await std::move(begin);
  for (auto& sql : sqls) {
    std::exception_ptr failed;
    try {
      auto step = run(std::move(sql));
      co_await std::move(step);
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      auto rollback = run("ROLLBACK;");
      co_await std::move(rollback);  // a failed rollback is reported in place of the statement's error
      std::rethrow_exception(failed);
    }
  }
  auto commit = run("COMMIT;");
  co_await std::move(commit);
}

asio::awaitable<std::optional<CountMismatch>> DuckDbAdapter::counted_transaction(
    DuckDbPtr c, std::vector<std::string> sqls, ExpectedCounts expected) {
  Runtime& runtime = c->runtime;
  // As transaction() does, a driver call per text; each text's call reads the count of rows it changed.
  auto run = [&runtime, d = c->driver](std::string sql) {
    auto job = [d, sql = std::move(sql)] { drivers::duckdb_execute(*d, sql); };
    return run_driver_job(runtime, std::move(job));
  };
  auto count = [&runtime, d = c->driver](std::string sql) {
    auto job = [d, sql = std::move(sql)] {
      return drivers::read_duckdb_query(*d, sql,
                                        [](drivers::DriverRows& rows) { return changed_rows(rows); });
    };
    return run_driver_job(runtime, std::move(job));
  };
  auto begin = run("BEGIN TRANSACTION;");
  co_await std::move(begin);
  std::optional<CountMismatch> mismatch;
  std::exception_ptr failed;
  try {
    for (std::size_t i = 0; i < sqls.size() && !mismatch; ++i) {
      auto step = count(std::move(sqls[i]));
      mismatch = count_mismatch(expected, i, co_await std::move(step));
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed || mismatch) {
    auto rollback = run("ROLLBACK;");
    co_await std::move(rollback);  // a failed rollback is reported in place of the statement's error
    if (failed) std::rethrow_exception(failed);
    co_return mismatch;
  }
  auto commit = run("COMMIT;");
  co_await std::move(commit);
  co_return std::nullopt;
}

}  // namespace qx::db
