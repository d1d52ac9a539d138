#pragma once
// The Redis console: one command line run in the chosen database.

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kv/redis/connection.h"
#include "kv/redis/kept_replies.h"
#include "kv/values.h"

namespace qx::kv::redis {

// Splits the line by shell rules, refuses SELECT, and on a read-only connection refuses what COMMAND INFO
// does not show as a pure read. Commands that would change or block the shared connection (transactions,
// subscriptions, MONITOR, HELLO, AUTH, blocking reads, ...) run on a connection of their own, closed after
// the reply, the time-out or the caller's cancellation. A blocking command is allowed its own time-out on top
// of the usual allowance, one whose time-out is 0 (for ever) as long as it waits. The reply shown is kept in
// `kept` under the number the result gives, for raw_reply_text. Throws KvError.
asio::awaitable<RunCommandResult> run_console_command(std::shared_ptr<Connection> conn, std::string ns,
                                                      std::string line, bool readonly, KeptReplies& kept);

// Whether the command (its words) must not run on the shared connection: XREAD and XREADGROUP only with
// their BLOCK option, read as blocking_wait reads it.
bool needs_own_connection(const std::vector<std::string>& words);

// How long a blocking command (its words) asks the server to wait before it answers, as the server reads its
// time-out: seconds, fractions rounded up to the millisecond (BLPOP, BLMOVE, BZMPOP, ...), or whole
// milliseconds (XREAD and XREADGROUP ... BLOCK, WAIT, WAITAOF). Zero: for ever. None: the command does not
// block, or its time-out is one the server refuses at once. At most a year (anything longer is as good as
// for ever, and must not overflow a deadline).
std::optional<std::chrono::milliseconds> blocking_wait(const std::vector<std::string>& words);

}  // namespace qx::kv::redis
