// SQL Server: a client of its own opened with the stored connection's settings (its `initial` runs again),
// so the window's connection stays free during a long insert. The stored connection is locked only to copy
// them. Each statement commits on its own; the client is closed when the arm ends, whatever the outcome.

#include "db/mssql/mssql.h"

#include "db/batch_insert/arms.h"
#include "db/result_names.h"
#include "result/error.h"
#include "tds/error.h"

namespace qx::db {

asio::awaitable<void> MsSqlAdapter::batch_insert(MsSqlPtr c, SharedChunks chunks) {
  tds::ClientSettings settings;
  std::optional<std::string> initial;
  {
    auto locking = c->mutex.lock();
    auto lock = co_await std::move(locking);
    settings = c->settings;
    initial = c->initial;
  }
  c.reset();
  auto opening = mssql_open_client(std::move(settings), std::move(initial));
  std::unique_ptr<tds::TdsClient> second = co_await std::move(opening);
  std::optional<DatabaseError> failure;
  try {
    while (auto statement = chunks->next_chunk()) co_await second->execute(*statement);
  } catch (const tds::TdsError& e) {
    failure = DatabaseError(DatabaseErrorKind::MsSql, e.what(), std::current_exception());
  } catch (...) {
    second->close();
    throw;
  }
  second->close();
  if (failure) throw *failure;
}

}  // namespace qx::db
