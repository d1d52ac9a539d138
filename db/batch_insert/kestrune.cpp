// Kestrune: statement after statement on the stored connection, each under its lock, so other commands of
// the window can run between two of them. Each text is generated only when the previous one has run.

#include "db/kestrune/kestrune.h"

#include "db/batch_insert/arms.h"

namespace qx::db {

asio::awaitable<void> KestruneAdapter::batch_insert(KestrunePtr c, SharedChunks chunks) {
  while (auto statement = chunks->next_chunk()) {
    auto executing = KestruneAdapter::execute(c, std::move(*statement));
    co_await std::move(executing);
  }
}

}  // namespace qx::db
