#pragma once
// Open connections by window label. A connect marks the label pending with a fresh ticket and registers its
// connection only if that ticket is still the label's when the engine answers, so a newer connect or a close
// always wins. The map's lock is held only to read or change the map, never across an engine call.

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>

#include "database/connection.h"
#include "support/async_mutex.h"

namespace qx::db {

class ConnectionStore {
 public:
  using Opener = std::function<asio::awaitable<DatabaseConnection>()>;

  // A copy of the label's connection; DatabaseCommandError NotConnected when absent or still connecting.
  asio::awaitable<DatabaseConnection> get(std::string label);
  // Drops the label's entry whatever it holds; copies already handed out stay usable.
  asio::awaitable<void> remove(std::string label);
  // Opens with `open` (database_connect in production) and registers the result under `label`. Throws
  // DatabaseCommandError: Cancelled when superseded, Database with the connect's own error.
  asio::awaitable<void> connect(std::string label, Opener open);

 private:
  struct Pending {
    std::uint64_t ticket;
  };
  using Entry = std::variant<Pending, DatabaseConnection>;

  AsyncMutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::atomic<std::uint64_t> counter_{1};
};

}  // namespace qx::db
