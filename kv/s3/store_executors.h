#pragma once
// Where a key-value store's work runs. The stores are opened from settings alone, so they find the io
// context from the task that calls them; file work goes to a blocking pool kept beside that io context
// (one per io context, its threads joined when the io context goes).

#include <asio.hpp>

namespace qx::kv {

struct StoreExecutors {
  asio::any_io_executor io;  // the io context itself, not the caller's strand
  asio::thread_pool::executor_type blocking;
};

// The executors of the calling task's io context.
asio::awaitable<StoreExecutors> current_store_executors();

}  // namespace qx::kv
