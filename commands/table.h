#pragma once
// The command table: every command's exact name and its body, immediate (runs on the main thread inside
// the router and answers before it returns) or task (runs on the async runtime).

#include <asio.hpp>
#include <functional>
#include <span>
#include <string_view>

#include "commands/call.h"
#include "commands/context.h"

namespace qx::commands {

using ImmediateBody = Reply (*)(Context&, const Call&);
using TaskBody = asio::awaitable<Reply> (*)(Context&, const Call&);
// Runs the call's task, which answers `done`.
using RunTask = std::function<void(ReplyFn done)>;
// A task's way round itself, tried first on the calling thread: when what the call needs is already on its
// way, it takes `done` and answers it (now, or later from another thread, or through `as_task` when that
// fails) and gives true; otherwise false, with `done` untouched, and the task runs.
using QuickBody = bool (*)(Context&, const Call&, ReplyFn& done, RunTask as_task);

struct CommandEntry {
  std::string_view name;
  ImmediateBody immediate = nullptr;  // exactly one of the two is set
  TaskBody task = nullptr;
  QuickBody quick = nullptr;  // a task's, optional
};

std::span<const CommandEntry> command_table();
// Exact, byte-for-byte match; nullptr for any other name.
const CommandEntry* find_command(std::string_view name);

}  // namespace qx::commands
