#pragma once
// Opening connections from their settings: connect (kept by the store) and the connection test (opened,
// probed and released). One table row per connection kind for each.

#include <asio.hpp>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/store.h"
#include "settings/config.h"
#include "support/runtime.h"

namespace qx::db {

// How a connection whose settings say read-only is kept from writing, beyond the pages' text check that runs
// first for every kind: the server's own session mode, the database opened read-only, or that check alone.
// The key-value kinds' check is the store's own refusal of writing commands. (No zero: a row that leaves the
// column out fails the table's check.)
enum class ReadOnlyWay { ServerMode = 1, OpenedReadOnly, TextCheckOnly };

// The kind's entry of the connect table's read-only column.
ReadOnlyWay read_only_way(settings::ConnectionKind kind);

// Whether an apply's counts are held, inside a transaction that is rolled back on a mismatch, to the ones
// expected: on every connection of the kind, on those its adapter's counts_checked says, or on none (the set
// is applied unchecked, and the reply says so). The connect table's count column; the build fails where a
// row disagrees with its adapter (adapter.h).
enum class CountCheck { Checked = 1, ByConnection, Unchecked };

CountCheck count_check(settings::ConnectionKind kind);

asio::awaitable<DatabaseConnection> database_connect(Runtime& runtime, settings::ConnectionConfig config);

// The version text the engine reports, or nothing for kinds that report none. Nothing outlives the call.
asio::awaitable<std::optional<std::string>> database_test(Runtime& runtime,
                                                          settings::ConnectionConfig config);

// The connect command's body: opens `config` and registers it under the window's label (see ConnectionStore).
asio::awaitable<void> connect_window(ConnectionStore& store, Runtime& runtime, std::string label,
                                     settings::ConnectionConfig config);

}  // namespace qx::db
