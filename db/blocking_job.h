#pragma once
// Adapters whose library calls block (SQLite, the MySQL client) run them on the runtime's blocking pool,
// one at a time per connection, under the connection's async mutex.

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "db/result_names.h"
#include "result/value.h"
#include "support/async_mutex.h"
#include "support/runtime.h"

namespace qx::db {

// Takes c's lock, then runs guard(job) on the blocking pool, where job calls fn(target(*c), start_ns). The
// job owns the lock and a reference to the connection: it runs to its end even when the awaiting task is
// abandoned.
template <class Connection, class Target, class Guard, class F>
auto run_locked(std::shared_ptr<Connection> c, Target target, Guard guard, F fn)
    -> asio::awaitable<std::invoke_result_t<F, std::invoke_result_t<Target, Connection&>, std::int64_t>> {
  auto locking = c->mutex.lock();
  auto lock = std::make_shared<AsyncLock>(co_await std::move(locking));
  std::int64_t start = monotonic_ns();
  Runtime& runtime = c->runtime;
  // Built outside the co_await: GCC 12 destroys class temporaries of a co_await operand twice.
  // The job holds the only reference to the lock: released before the connection, never after it.
  auto job = [c = std::move(c), lock = std::move(lock), target, guard, fn = std::move(fn), start]() mutable {
    // Unlock and drop the reference before the result travels back, so the caller never observes them held.
    struct Release {
      std::shared_ptr<Connection>& c;
      std::shared_ptr<AsyncLock>& lock;
      ~Release() {
        lock.reset();
        c.reset();
      }
    };
    decltype(auto) on = target(*c);
    Release release{c, lock};
    return guard([&] { return fn(on, start); });
  };
  auto task = runtime.run_blocking(std::move(job));
  co_return co_await std::move(task);
}

// Called from a connection's destructor: on an io thread `resource` (whose close may block) is handed to the
// blocking pool; elsewhere (the main thread at shutdown, the pool) it is left to close here, so a connection
// released after the runtime has stopped still closes.
template <class Resource>
void close_off_io_threads(Runtime& runtime, Resource& resource) {
  if (runtime.in_io_thread()) {
    asio::post(runtime.blocking_executor(), [r = std::make_shared<Resource>(std::move(resource))] {});
  }
}

}  // namespace qx::db
