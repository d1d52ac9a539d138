// Databricks: statement after statement on the stored session, each under the client's lock, so other
// commands of the window can run between two of them. Each text is generated only when the previous one
// has run.

#include "db/engines/databricks.h"

#include "db/batch_insert/arms.h"

namespace qx::db {

asio::awaitable<void> DatabricksAdapter::batch_insert(DatabricksPtr c, SharedChunks chunks) {
  while (auto statement = chunks->next_chunk()) {
    auto executing = DatabricksAdapter::execute(c, std::move(*statement));
    co_await std::move(executing);
  }
}

}  // namespace qx::db
