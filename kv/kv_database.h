#pragma once
// The one interface of every key-value store (Redis, S3, Workers KV). Operations take the store by const
// reference, own their arguments and may run concurrently on one store; each gives its result or throws
// KvError.

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kv/error.h"
#include "kv/values.h"

namespace qx::kv {

class KvDatabase {
 public:
  virtual ~KvDatabase() = default;

  // Diagnostic text; never holds a password, secret key or token.
  virtual std::string debug() const = 0;

  virtual asio::awaitable<std::vector<NameSpace>> namespaces() const = 0;
  virtual asio::awaitable<KeysPage> keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                         std::optional<std::string> search) const = 0;
  virtual asio::awaitable<KvOutput> get(std::string ns, Key key) const = 0;
  virtual asio::awaitable<GenericValue> get_content(std::string ns, Key key) const = 0;
  virtual asio::awaitable<void> download_content(std::string ns, Key key, std::string path) const = 0;
  virtual asio::awaitable<void> set(std::string ns, Key key, KvInput value) const = 0;
  virtual asio::awaitable<void> remove(std::string ns, Key key) const = 0;  // the interface's `delete`
  virtual asio::awaitable<RunCommandResult> run_command(std::string ns, std::string command,
                                                        bool readonly) const = 0;

  // A keys page the store already has on its way (read ahead after the page before), handed over without a
  // task: `answer` gets the page now on this thread, or later on `executor`'s thread once it comes, or
  // nothing when that read failed (the caller then asks keys(), which reports the failure). False, with
  // `answer` not called, when no such page is on its way.
  using KeysAnswer = std::function<void(std::optional<KeysPage>)>;
  virtual bool keys_on_their_way(const std::string& /*ns*/, const std::optional<Cursor>& /*cursor*/,
                                 std::uint64_t /*limit*/, const std::optional<std::string>& /*search*/,
                                 const asio::any_io_executor& /*executor*/, KeysAnswer& /*answer*/) const {
    return false;
  }
};

using KvDatabasePtr = std::shared_ptr<const KvDatabase>;

// The page-command limit of one keys page, and the one a connection test lists.
inline constexpr std::uint64_t kKeysPageLimit = 100;
inline constexpr std::uint64_t kTestKeysLimit = 10;

}  // namespace qx::kv
