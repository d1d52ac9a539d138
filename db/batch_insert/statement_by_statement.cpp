// Databricks and Kestrune: statement after statement through the adapter's execute, each under the
// connection's lock (Databricks: its client's, on the stored session), so other commands of the window can
// run between two of them. Each text is generated only when the previous one has run.

#include "db/batch_insert/arms.h"
#include "db/engines/databricks.h"
#include "db/kestrune/kestrune.h"

namespace qx::db {
namespace {

template <class A, class Ptr>
asio::awaitable<void> execute_each(Ptr c, SharedChunks chunks) {
  while (auto statement = chunks->next_chunk()) {
    auto executing = A::execute(c, std::move(*statement));
    co_await std::move(executing);
  }
}

}  // namespace

asio::awaitable<void> DatabricksAdapter::batch_insert(DatabricksPtr c, SharedChunks chunks) {
  return execute_each<DatabricksAdapter>(std::move(c), std::move(chunks));
}

asio::awaitable<void> KestruneAdapter::batch_insert(KestrunePtr c, SharedChunks chunks) {
  return execute_each<KestruneAdapter>(std::move(c), std::move(chunks));
}

}  // namespace qx::db
