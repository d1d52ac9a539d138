#pragma once
// A digest of a Redis value as the page is given it, so that a save can check the key still holds what the
// page opened without the page sending that value back or the store keeping a second copy of it: kv_get
// hands the page the digest of the value it read, and the save digests the key's value item by item as the
// reply arrives. A list, a sorted set and a stream are taken in order; a set's members and a hash's fields
// come in no order the server promises, so theirs is the sum of a digest of each (the same whatever the
// order, and with no sorting).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kv/values.h"
#include "support/crypto.h"

namespace qx::kv::redis {

class ValueDigest {
 public:
  // `type`: the RedisValue alternative the items belong to.
  explicit ValueDigest(RedisValue::Type type);
  // A string's or a document's text, a list's item or a set's member.
  void add(std::string_view text);
  // A sorted set's member and score, a hash's field and value.
  void add(std::string_view first, std::string_view second);
  void add(const RedisStream& entry);
  // Lower-case hex; the digest is then spent.
  std::string finish();

 private:
  // The item, its parts each preceded by their length so that no two splits of the same bytes meet.
  void part(Sha256& to, std::string_view bytes);
  void item_done();

  RedisValue::Type type_;
  bool unordered_;
  Sha256 whole_;        // every item in order, or (unordered) each item on its own
  std::string member_;  // the unordered item being read
  std::array<std::uint64_t, 4> sum_{};
  std::uint64_t count_ = 0;
};

std::string value_digest(const RedisValue& value);

}  // namespace qx::kv::redis
