/*
 * Pairs the name Redis gives a key's type with the command that reads the whole value, and turns
 * that command's reply into a RedisValue. The same type name must go to read_of and then to
 * value_of, since the reply alone does not tell a list from a set or a hash. Replies are taken
 * apart by text_of, items_of and pairs_of, which end in wrong_shape when the kind does not fit.
 * What pairs_of and items_of return points into the reply, so the reply must outlive it.
 */
#include "kv/redis/store_commands.h"

#include "kv/redis/console_view.h"
#include "support/utf8.h"

namespace qx::kv::redis {

using RK = RespValue::Kind;

[[noreturn]] void wrong_shape() {
  throw KvError::redis("Response type not compatible with the requested type");
}

std::string text_of(const RespValue& v) {
  switch (v.kind) {
    case RK::Bulk:
    case RK::SimpleString:
    case RK::Verbatim:
      if (!is_valid_utf8(v.text)) throw KvError::redis("Cannot convert from UTF-8: invalid byte sequence");
      return v.text;
    case RK::Integer:
      return std::to_string(v.integer);
    case RK::Double:
      return redis::double_text(v.number, false);
    default:
      wrong_shape();
  }
}

std::vector<std::pair<const RespValue*, const RespValue*>> pairs_of(const RespValue& v) {
  std::vector<std::pair<const RespValue*, const RespValue*>> out;
  // Nil counts as no pairs here, while items_of and text_of refuse it.
  if (v.kind == RK::Nil) return out;
  if (v.kind != RK::Array && v.kind != RK::Map) wrong_shape();
  // The first element decides the layout for the whole array: [[a,1],[b,2]] and [a,1,b,2] both
  // give (a,1) and (b,2), but a mix of the two is refused or misses its pairing.
  const bool nested = v.kind == RK::Array && !v.items.empty() && v.items.front().kind == RK::Array;
  if (nested) {
    for (const auto& p : v.items) {
      if (p.kind != RK::Array || p.items.size() != 2) wrong_shape();
      out.emplace_back(&p.items[0], &p.items[1]);
    }
    return out;
  }
  // The loop below reads i + 1, so an odd count would run past the end.
  if (v.items.size() % 2) wrong_shape();
  for (std::size_t i = 0; i < v.items.size(); i += 2) out.emplace_back(&v.items[i], &v.items[i + 1]);
  return out;
}

const std::vector<RespValue>& items_of(const RespValue& v) {
  if (v.kind != RK::Array && v.kind != RK::Set) wrong_shape();
  return v.items;
}

std::optional<KvError> transaction_failure(const RespValue& exec) {
  // Redis answers EXEC with a null when a watched key has changed, so every kind but an array
  // means that no results came.
  if (exec.kind != RK::Array) return KvError::redis("Transaction aborted");
  for (const auto& r : exec.items) {
    if (r.is_error()) return KvError::redis(utf8_lossy(redis::server_error_text(r)));
  }
  return std::nullopt;
}

Words read_of(const std::string& type, const std::string& k) {
  if (type == "string") return {"GET", k};
  // The range 0 to -1 spans the whole list, -1 being the last element.
  if (type == "list") return {"LRANGE", k, "0", "-1"};
  if (type == "set") return {"SMEMBERS", k};
  if (type == "zset") return {"ZRANGE", k, "0", "-1", "WITHSCORES"};
  if (type == "hash") return {"HGETALL", k};
  if (type == "stream") return {"XRANGE", k, "-", "+"};
  if (type == "ReJSON-RL") return {"JSON.GET", k, "INDENT", "\t", "NEWLINE", "\n", "SPACE", " ", "$"};
  if (type == "vectorset") throw KvError::custom("Unimplemented vectorset type");
  throw KvError::custom("Unknown type: " + type);  // "none" too, for a key that is gone
}

RedisStream stream_entry_of(const RespValue& entry) {
  if (entry.kind != RK::Array || entry.items.size() != 2) wrong_shape();
  RedisStream s{text_of(entry.items[0]), {}};
  // Every field in reply order, repeated names included.
  for (auto [f, v] : pairs_of(entry.items[1])) {
    // The UTF-8 check of text_of covers the entry's id but is not applied here to field names and
    // values.
    s.fields.push_back(
        {redis::reply_item_text(redis::to_raw_value(*f)), redis::reply_item_text(redis::to_raw_value(*v))});
  }
  return s;
}

RedisValue value_of(const std::string& type, const RespValue& r) {
  RedisValue value;
  if (type == "string") {
    value.value.emplace<RedisValue::String>(text_of(r));
  } else if (type == "list" || type == "set") {
    std::vector<std::string> texts;
    for (const auto& item : items_of(r)) texts.push_back(text_of(item));
    if (type == "list")
      value.value.emplace<RedisValue::List>(std::move(texts));
    else
      value.value.emplace<RedisValue::Set>(std::move(texts));
  } else if (type == "zset") {
    std::vector<RedisZsetEntry> entries;
    // A score can arrive as text or as a double, depending on the protocol; text_of gives text for
    // either.
    for (auto [m, s] : pairs_of(r)) entries.push_back({text_of(*m), text_of(*s)});
    value.value.emplace<RedisValue::Zset>(std::move(entries));
  } else if (type == "hash") {
    std::vector<RedisEntry> entries;
    for (auto [f, v] : pairs_of(r)) entries.push_back({text_of(*f), text_of(*v)});
    value.value.emplace<RedisValue::Hash>(std::move(entries));
  } else if (type == "stream") {
    std::vector<RedisStream> entries;
    for (const auto& entry : items_of(r)) entries.push_back(stream_entry_of(entry));
    value.value.emplace<RedisValue::Stream>(std::move(entries));
  } else {
    // Any name not matched above lands here, so value_of relies on read_of having thrown for
    // unknown types.
    value.value.emplace<RedisValue::Json>(text_of(r));
  }
  return value;
}

std::optional<RedisValue::Type> value_type_of(const std::string& type) {
  // Keep these names in step with read_of and value_of: a type added there but not here is
  // reported as one that cannot be opened.
  static const std::pair<const char*, RedisValue::Type> kTypes[] = {
      {"string", RedisValue::String}, {"list", RedisValue::List}, {"set", RedisValue::Set},
      {"zset", RedisValue::Zset},     {"hash", RedisValue::Hash}, {"stream", RedisValue::Stream},
      {"ReJSON-RL", RedisValue::Json}};
  for (const auto& [name, t] : kTypes) {
    if (type == name) return t;
  }
  return std::nullopt;
}

}  // namespace qx::kv::redis
