#pragma once
// The Redis console: one command line run in the chosen database.

#include <asio.hpp>
#include <memory>
#include <string>

#include "kv/redis/connection.h"
#include "kv/values.h"

namespace qx::kv::redis {

// Splits the line by shell rules, refuses SELECT, and on a read-only connection refuses what COMMAND INFO
// does not show as a pure read. Commands that would change or block the shared connection (transactions,
// subscriptions, MONITOR, HELLO, AUTH, blocking reads, ...) run on a connection of their own, closed after
// the reply or the time-out. Throws KvError.
asio::awaitable<RunCommandResult> run_console_command(std::shared_ptr<Connection> conn, std::string ns,
                                                      std::string line, bool readonly);

// Whether the command (its words) must not run on the shared connection.
bool needs_own_connection(const std::vector<std::string>& words);

}  // namespace qx::kv::redis
