/*
 * Hashes a Redis value into one hex SHA-256, either whole through value_digest or as items arrive
 * through ValueDigest. Each add hands its parts to part and closes the item with item_done, and
 * finish seals the result with the item count. Ordered types stream straight into whole_; for sets
 * and hashes whole_ digests one member at a time and sum_ collects the results, so whole_ has to
 * be ready for new input after each finish.
 */
#include "kv/redis/value_digest.h"

#include <cstring>

#include "support/hex.h"
#include "support/overload.h"

namespace qx::kv::redis {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void put_number(Sha256& to, std::uint64_t n) {
  std::uint8_t b[8];
  // Lowest byte first: 258 goes in as 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
  to.update(b);
}

void put_number(std::string& to, std::uint64_t n) {
  for (int i = 0; i < 8; ++i) to.push_back(static_cast<char>(n >> (8 * i)));
}

}  // namespace

ValueDigest::ValueDigest(RedisValue::Type type)
    : type_(type), unordered_(type == RedisValue::Set || type == RedisValue::Hash) {
  // The type separates a list from another ordered value with the same bytes. Unordered types add
  // it in finish, because until then whole_ is busy with single members.
  if (!unordered_) put_number(whole_, type_);
}

void ValueDigest::part(Sha256& to, std::string_view bytes) {
  if (unordered_) {
    // A member is small: gathered, it is hashed in one call rather than one per part.
    put_number(member_, bytes.size());
    member_.append(bytes);
    return;
  }
  put_number(to, bytes.size());
  to.update(bytes_of(bytes));
}

void ValueDigest::item_done() {
  ++count_;
  if (!unordered_) return;
  whole_.update(bytes_of(member_));
  member_.clear();
  // Added lane by lane: a sum does not depend on the order of its terms.
  const Sha256Digest d = whole_.finish();
  for (std::size_t lane = 0; lane < sum_.size(); ++lane) {
    std::uint64_t v = 0;
    std::memcpy(&v, d.data() + 8 * lane, 8);
    // Unsigned addition wraps at 2^64, so overflow is well defined and still independent of order.
    // Four lanes of 8 bytes cover the 32-byte digest.
    sum_[lane] += v;
  }
}

void ValueDigest::add(std::string_view text) {
  part(whole_, text);
  item_done();
}

void ValueDigest::add(std::string_view first, std::string_view second) {
  part(whole_, first);
  part(whole_, second);
  item_done();
}

void ValueDigest::add(const RedisStream& entry) {
  part(whole_, entry.id);
  // Without the field count, the end of one entry and the start of the next could be read as
  // further fields.
  put_number(whole_, entry.fields.size());
  for (const auto& f : entry.fields) {
    part(whole_, f.key);
    part(whole_, f.value);
  }
  item_done();
}

std::string ValueDigest::finish() {
  if (unordered_) {
    put_number(whole_, type_);
    for (std::uint64_t lane : sum_) put_number(whole_, lane);
  }
  put_number(whole_, count_);
  return hex_encode(whole_.finish());
}

std::string value_digest(const RedisValue& value) {
  // The cast holds only while RedisValue::Type lists its values in the order of the variant's
  // alternatives.
  ValueDigest digest(static_cast<RedisValue::Type>(value.value.index()));
  std::visit(Overload{[&](const std::string& text) { digest.add(text); },
                      [&](const std::vector<std::string>& items) {
                        for (const auto& item : items) digest.add(item);
                      },
                      [&](const std::vector<RedisZsetEntry>& entries) {
                        for (const auto& e : entries) digest.add(e.key, e.score);
                      },
                      [&](const std::vector<RedisEntry>& entries) {
                        for (const auto& e : entries) digest.add(e.key, e.value);
                      },
                      [&](const std::vector<RedisStream>& entries) {
                        for (const auto& e : entries) digest.add(e);
                      }},
             value.value);
  return digest.finish();
}

}  // namespace qx::kv::redis
