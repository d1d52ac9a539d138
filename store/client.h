#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "store/sqlite.h"
#include "support/async_mutex.h"
#include "support/runtime.h"

namespace qx::store {

using SealingKey = std::array<std::uint8_t, 32>;

// The local store handle: one SQLite connection to data.db behind a FIFO async mutex, shared by every copy.
class Client {
 public:
  // Runs fn(Database&) on the blocking pool while holding the store lock. The lock is held for the
  // statements alone: sealing, JSON work and file I/O belong outside fn. The awaiting task cannot leave
  // before fn returns (a blocking job is not abandoned on cancellation), so fn may refer to its locals; keep
  // fn's captures trivial (by reference), since GCC 12 mishandles non-trivial temporaries across co_await.
  template <class F>
  asio::awaitable<std::invoke_result_t<F, Database&>> with_db(F fn) const {
    std::shared_ptr<State> state = state_;
    AsyncLock lock = co_await state->mutex.lock();
    // Named: GCC 12 may destroy a temporary with non-trivial members twice across a co_await.
    auto work = [state, lock = std::move(lock), fn = std::move(fn)]() mutable {
      struct Release {
        AsyncLock& lock;
        ~Release() { lock.unlock(); }
      } release{lock};
      return fn(state->db);
    };
    co_return co_await state->runtime->run_blocking(std::move(work));
  }

  const SealingKey& sealing_key() const { return state_->key; }
  Runtime& runtime() const { return *state_->runtime; }

 private:
  struct State {
    State(Runtime& rt, Database database, const SealingKey& k)
        : runtime(&rt), db(std::move(database)), key(k) {}
    Runtime* runtime;
    AsyncMutex mutex;
    Database db;
    SealingKey key;
  };
  explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend Client open_client_store(Runtime&, const std::filesystem::path&);

  std::shared_ptr<State> state_;
};

// Opens or creates data.db in `folder` (created 0700 when missing; new files 0600), runs the schema
// script and reads or makes the sealing key file. Failures are StoreErrors ("Local data ...").
Client open_client_store(Runtime& runtime, const std::filesystem::path& folder);

// ${XDG_DATA_HOME:-$HOME/.local/share}/app.quarnetix.desktop; HOME falls back to the user database.
std::filesystem::path default_data_folder();

// The schema script run at every start; every statement is CREATE ... IF NOT EXISTS.
extern const char* const kSchemaScript;

}  // namespace qx::store
