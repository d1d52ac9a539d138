/*
 * Keeps one entry per label, either a pending ticket or an open connection. connect() takes the
 * lock twice: first to leave its ticket in the map, then, after the engine has answered, to see
 * whether that ticket is still there. Entries pushed out meanwhile are closed once the lock is
 * free.
 */
#include "database/store.h"

#include <optional>

#include "database/dispatch.h"
#include "database/error.h"

namespace qx::db {
namespace {

// Lets the engine end a request in flight on a connection that the window no longer holds.
template <class Entry>
void close_entry(const Entry& entry) {
  // A Pending entry has nothing to close; its connect will find the ticket gone and throw
  // Cancelled.
  if (const auto* connection = std::get_if<DatabaseConnection>(&entry)) database_close(*connection);
}

}  // namespace

asio::awaitable<DatabaseConnection> ConnectionStore::get(std::string label) {
  auto lock = co_await mutex_.lock();
  auto it = entries_.find(label);
  if (it == entries_.end() || !std::holds_alternative<DatabaseConnection>(it->second)) {
    throw DatabaseCommandError::not_connected();
  }
  co_return std::get<DatabaseConnection>(it->second);
}

asio::awaitable<void> ConnectionStore::remove(std::string label) {
  std::optional<Entry> dropped;  // released after the lock, so an engine close never runs under it
  {
    auto lock = co_await mutex_.lock();
    if (auto node = entries_.extract(label)) dropped.emplace(std::move(node.mapped()));
  }
  if (dropped) close_entry(*dropped);
}

asio::awaitable<void> ConnectionStore::connect(std::string label, Opener open) {
  // Each connect gets its own ticket. If one takes 1 and a later one takes 2 for the same label,
  // the first finds 2 in the map and gives up its connection.
  const std::uint64_t ticket = counter_.fetch_add(1);
  {
    // Declared before the lock so that it is destroyed after it, even when an exception unwinds
    // the block.
    std::optional<Entry> replaced;
    auto lock = co_await mutex_.lock();
    auto [it, inserted] = entries_.try_emplace(label, Pending{ticket});
    if (!inserted) {
      replaced.emplace(std::exchange(it->second, Pending{ticket}));
    }
    lock.unlock();
    if (replaced) close_entry(*replaced);
  }

  std::optional<DatabaseConnection> opened;
  std::exception_ptr failure;
  try {
    auto opening = open();
    opened.emplace(co_await std::move(opening));
  } catch (...) {
    // A catch handler cannot contain co_await, so the failure is kept until the map has been
    // updated under the lock.
    failure = std::current_exception();
  }

  bool won = false;
  {
    auto lock = co_await mutex_.lock();
    auto it = entries_.find(label);
    auto* pending = it == entries_.end() ? nullptr : std::get_if<Pending>(&it->second);
    if (pending && pending->ticket == ticket) {
      won = true;
      if (opened) {
        it->second = std::move(*opened);
        opened.reset();
      } else {
        entries_.erase(it);
      }
    }
  }
  // A superseded connection is released here, outside the lock.
  opened.reset();
  // Losing the label outranks a failure: a superseded connect that also failed reports Cancelled.
  if (!won) throw DatabaseCommandError::cancelled();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      throw current_command_error();
    }
  }
}

}  // namespace qx::db
