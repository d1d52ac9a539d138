#pragma once
// The command table: every command's exact name and its body, immediate (runs on the main thread inside
// the router and answers before it returns) or task (runs on the async runtime).

#include <asio.hpp>
#include <span>
#include <string_view>

#include "commands/call.h"
#include "commands/context.h"

namespace qx::commands {

using ImmediateBody = Reply (*)(Context&, const Call&);
using TaskBody = asio::awaitable<Reply> (*)(Context&, const Call&);

struct CommandEntry {
  std::string_view name;
  ImmediateBody immediate = nullptr;  // exactly one of the two is set
  TaskBody task = nullptr;
};

std::span<const CommandEntry> command_table();
// Exact, byte-for-byte match; nullptr for any other name.
const CommandEntry* find_command(std::string_view name);

}  // namespace qx::commands
