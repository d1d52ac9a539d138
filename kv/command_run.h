#pragma once
// The console line of the S3 and Workers KV stores run on the store's own operations.

#include <asio.hpp>
#include <functional>
#include <string>

#include "kv/kv_database.h"

namespace qx::kv {

// Parses `line` and runs it on `store`: search (the first 1,000 keys of the prefix, filtered by the pattern),
// get, set (the line's value made into the store's input by `input_of`) and delete. A set or delete is
// refused when `readonly`. `store` must outlive the run.
asio::awaitable<RunCommandResult> run_kv_command_line(const KvDatabase& store, std::string ns,
                                                      std::string line, bool readonly,
                                                      std::function<KvInput(InputValue)> input_of);

}  // namespace qx::kv
