#pragma once
// The one interface of every key-value store (Redis, S3, Workers KV). Operations take the store by const
// reference, own their arguments and may run concurrently on one store; each gives its result or throws
// KvError.

#include <algorithm>
#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kv/error.h"
#include "kv/values.h"
#include "support/byte_buffer.h"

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
  // Whether the key exists, asked of the store itself: a value that cannot be read still exists, and a
  // check that fails throws rather than answering false.
  virtual asio::awaitable<bool> exists(std::string ns, Key key) const = 0;
  // Whole objects, read or saved to `path`: S3's. The other stores refuse (no page asks them).
  virtual asio::awaitable<GenericValue> get_content(std::string /*ns*/, Key /*key*/) const {
    throw KvError::get_content_unsupported();
    co_return GenericValue{};
  }
  virtual asio::awaitable<void> download_content(std::string /*ns*/, Key /*key*/,
                                                 std::string /*path*/) const {
    throw KvError::download_content_unsupported();
    co_return;
  }
  virtual asio::awaitable<void> set(std::string ns, Key key, KvInput value) const = 0;
  virtual asio::awaitable<void> remove(std::string ns, Key key) const = 0;  // the interface's `delete`
  virtual asio::awaitable<RunCommandResult> run_command(std::string ns, std::string command,
                                                        bool readonly) const = 0;
  // The structured text of a Redis console reply (UTF-8), by the number its result gave, made only when
  // asked.
  virtual asio::awaitable<ByteBuffer> raw_reply(std::uint64_t /*reply*/) const {
    throw KvError::raw_reply_gone();
    co_return ByteBuffer();
  }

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

// The cursor of a store whose pages go on from a text token (S3, Workers KV); a number cursor is refused.
inline std::optional<std::string> text_cursor(std::optional<Cursor> cursor) {
  if (!cursor) return std::nullopt;
  if (!std::holds_alternative<std::string>(cursor->value)) throw KvError::cursor_mismatch("String");
  return std::get<std::string>(std::move(cursor->value));
}

// Moves the first namespace `is_default` picks to the front, the others kept in their order.
template <class Pred>
void put_default_first(std::vector<NameSpace>& namespaces, Pred is_default) {
  auto first = std::find_if(namespaces.begin(), namespaces.end(), is_default);
  if (first != namespaces.end()) std::rotate(namespaces.begin(), first, first + 1);
}

// The page-command limit of one keys page, and the one a connection test lists.
inline constexpr std::uint64_t kKeysPageLimit = 100;
inline constexpr std::uint64_t kTestKeysLimit = 10;

}  // namespace qx::kv
