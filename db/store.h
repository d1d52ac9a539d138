#pragma once
// Open connections by window label. A connect marks the label pending with a fresh ticket and registers its
// connection only if that ticket is still the label's when the engine answers, so a newer connect or a close
// always wins. The map's lock is held only to read or change the map, never across an engine call.

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "db/connection.h"
#include "db/result_names.h"
#include "result/error.h"
#include "support/async_mutex.h"
#include "support/cancel.h"

namespace qx::db {

class ConnectionStore {
 public:
  using Opener = std::function<asio::awaitable<DatabaseConnection>()>;

  // A copy of the label's connection; DatabaseCommandError NotConnected when absent or still connecting.
  asio::awaitable<DatabaseConnection> get(std::string label);
  // The same without waiting: nothing when absent, still connecting, or the map is busy right now.
  std::optional<DatabaseConnection> try_get(const std::string& label);
  // Drops the label's entry whatever it holds and closes it: a connect still opening and the operations
  // running on the connection (through while_open) end with Cancelled.
  asio::awaitable<void> remove(std::string label);
  // remove() from any thread without waiting: false when the map is busy right now. Otherwise the entry is
  // out of the map and told to close, and what it kept is let go of here where its engine does that without
  // blocking (database_releases_here), else handed to `on_io` in a task to be run on an io thread, where an
  // engine connection lets go of its session.
  bool try_remove(const std::string& label, const std::function<void(asio::awaitable<void>)>& on_io);
  // Opens with `open` (database_connect in production) and registers the result under `label`. Throws
  // DatabaseCommandError: Cancelled when superseded, Database with the connect's own error.
  asio::awaitable<void> connect(std::string label, Opener open);

 private:
  struct Pending {
    std::uint64_t ticket;
    CancelSource opening;  // cancelled when the entry is dropped or replaced
  };
  using Entry = std::variant<Pending, DatabaseConnection>;
  static void close(Entry& entry);
  static asio::awaitable<void> release(std::optional<Entry> dropped);

  AsyncMutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::atomic<std::uint64_t> counter_{1};
};

// Awaits `task`, an operation on `connection`; closing the connection (the window's close) ends it at once
// with the command error Cancelled.
template <class T>
asio::awaitable<T> while_open(const DatabaseConnection& connection, asio::awaitable<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await with_cancel(std::move(task), connection.closed());
    } else {
      co_return co_await with_cancel(std::move(task), connection.closed());
    }
  } catch (const Cancelled&) {
    throw DatabaseCommandError::cancelled();
  }
}

}  // namespace qx::db
