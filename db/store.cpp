/*
 * Keeps one entry per label, either a connect under way or an open connection, and settles races
 * between connects and closes. connect() works in two locked steps, marking the label and later
 * registering the result, with the slow opening between them unlocked. Entries leave the map under
 * the lock but are closed after it is released. Removing or replacing a pending entry cancels its
 * opening, and the ticket check catches an opening that finished anyway.
 */
#include "db/store.h"

#include <optional>

#include "db/dispatch.h"
#include "db/result_names.h"
#include "result/error.h"

namespace qx::db {
asio::awaitable<DatabaseConnection> ConnectionStore::get(std::string label) {
  auto lock = co_await mutex_.lock();
  auto it = entries_.find(label);
  if (it == entries_.end() || !std::holds_alternative<DatabaseConnection>(it->second)) {
    throw DatabaseCommandError::not_connected();
  }
  co_return std::get<DatabaseConnection>(it->second);
}

std::optional<DatabaseConnection> ConnectionStore::try_get(const std::string& label) {
  auto lock = mutex_.try_lock();
  // A busy map and an absent label give the same empty answer, so the caller can't tell them
  // apart.
  if (!lock) return std::nullopt;
  auto it = entries_.find(label);
  if (it == entries_.end() || !std::holds_alternative<DatabaseConnection>(it->second)) return std::nullopt;
  return std::get<DatabaseConnection>(it->second);
}

void ConnectionStore::close(Entry& entry) {
  if (auto* pending = std::get_if<Pending>(&entry)) {
    pending->opening.cancel();
  } else {
    // Calls waiting on the connection end, and the engine ends a request it has in flight.
    auto& connection = std::get<DatabaseConnection>(entry);
    connection.close();
    database_close(connection);
  }
}

asio::awaitable<void> ConnectionStore::remove(std::string label) {
  std::optional<Entry> dropped;  // released after the lock, so an engine close never runs under it
  {
    auto lock = co_await mutex_.lock();
    // Extracting moves the entry out whole, so it outlives the lock.
    if (auto node = entries_.extract(label)) dropped.emplace(std::move(node.mapped()));
  }
  if (dropped) close(*dropped);
}

bool ConnectionStore::try_remove(const std::string& label,
                                 const std::function<void(asio::awaitable<void>)>& on_io) {
  std::optional<Entry> dropped;
  {
    auto lock = mutex_.try_lock();
    if (!lock) return false;
    if (auto node = entries_.extract(label)) dropped.emplace(std::move(node.mapped()));
  }
  if (!dropped) return true;
  close(*dropped);
  auto* connection = std::get_if<DatabaseConnection>(&*dropped);
  // Closing has already happened; this only decides which thread destroys the entry.
  if (connection && !database_releases_here(*connection)) on_io(release(std::move(dropped)));
  return true;
}

asio::awaitable<void> ConnectionStore::release(std::optional<Entry> dropped) {
  dropped.reset();
  co_return;
}

asio::awaitable<void> ConnectionStore::connect(std::string label, Opener open) {
  const std::uint64_t ticket = counter_.fetch_add(1);
  const CancelSource opening;
  {
    std::optional<Entry> replaced;
    auto lock = co_await mutex_.lock();
    auto [it, inserted] = entries_.try_emplace(label, Pending{ticket, opening});
    if (!inserted) {
      // The older entry is swapped out in the same locked step, so the label is never without an
      // owner in between.
      replaced.emplace(std::exchange(it->second, Pending{ticket, opening}));
    }
    lock.unlock();
    if (replaced) close(*replaced);
  }

  std::optional<DatabaseConnection> opened;
  std::exception_ptr failure;
  try {
    auto connecting = with_cancel(open(), opening.token());
    opened.emplace(co_await std::move(connecting));
  } catch (...) {
    failure = std::current_exception();
  }

  bool won = false;
  {
    auto lock = co_await mutex_.lock();
    auto it = entries_.find(label);
    auto* pending = it == entries_.end() ? nullptr : std::get_if<Pending>(&it->second);
    // If a second connect takes the label, the entry holds ticket 2 and the first, with ticket 1,
    // loses even if its engine answered.
    if (pending && pending->ticket == ticket) {
      won = true;
      if (opened) {
        it->second = std::move(*opened);
        opened.reset();
      } else {
        // A failed connect clears its own mark, or the label would stay pending.
        entries_.erase(it);
      }
    }
  }
  // A superseded connection is released here, outside the lock.
  opened.reset();
  // Being superseded outranks the connect's own error.
  if (!won) throw DatabaseCommandError::cancelled();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      // Rethrown first because current_command_error() works on the exception being handled.
      throw current_command_error();
    }
  }
}

}  // namespace qx::db
