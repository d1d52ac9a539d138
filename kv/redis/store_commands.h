#pragma once
// What the Redis store and its checked save share: the batches they send, the commands that read a whole
// value and the reading of their replies. Each throws KvError for a reply that is not of the shape asked for.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/error.h"
#include "kv/redis/resp.h"
#include "kv/values.h"

namespace qx::kv::redis {

using Words = std::vector<std::string>;

[[noreturn]] void wrong_shape();
// A text reply, or an integer or double as text; refused when it is not UTF-8.
std::string text_of(const RespValue& v);
// Pairs from a flat array, an array of two-element arrays or a map.
std::vector<std::pair<const RespValue*, const RespValue*>> pairs_of(const RespValue& v);
const std::vector<RespValue>& items_of(const RespValue& v);
// The first error inside an EXEC reply, or the aborted transaction itself.
std::optional<KvError> transaction_failure(const RespValue& exec);
// The command that reads a whole value of `type`.
Words read_of(const std::string& type, const std::string& k);
RedisStream stream_entry_of(const RespValue& entry);
// The value of `type` in the reply of read_of's command.
RedisValue value_of(const std::string& type, const RespValue& r);
// The alternative of RedisValue that read_of's reply of `type` gives; none for a type the page cannot open.
std::optional<RedisValue::Type> value_type_of(const std::string& type);

class Batch {
 public:
  Batch& add(Words words) {
    redis::append_command(bytes_, words);
    ++count_;
    return *this;
  }
  std::string take() { return std::move(bytes_); }
  std::size_t size() const { return bytes_.size(); }
  std::size_t count() const { return count_; }

 private:
  std::string bytes_;
  std::size_t count_ = 0;
};

}  // namespace qx::kv::redis
