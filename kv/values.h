#pragma once
// The records the key-value operations take and give: keys, cursors, values and key information. Their
// JSON forms are in json_forms.h.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qx::kv {

// A key as the page sees it: text, or a key that is not UTF-8 as "0x" and two lower-case hex digits per byte.
struct Key {
  enum Form : std::size_t { Text = 0, Bytes = 1 };
  std::variant<std::string, std::string> value;

  static Key text(std::string t) {
    return Key{std::variant<std::string, std::string>(std::in_place_index<0>, std::move(t))};
  }
  static Key hex(std::string t) {
    return Key{std::variant<std::string, std::string>(std::in_place_index<1>, std::move(t))};
  }
  bool is_bytes() const { return value.index() == Bytes; }
  const std::string& str() const { return is_bytes() ? std::get<1>(value) : std::get<0>(value); }
  bool operator==(const Key&) const = default;
};

// The position of the next page of keys: a Redis SCAN cursor, or an S3 or Workers KV token.
struct Cursor {
  std::variant<std::uint64_t, std::string> value;
  bool operator==(const Cursor&) const = default;
};

struct NameSpace {
  std::string id;
  std::optional<std::string> title;
  bool operator==(const NameSpace&) const = default;
};

struct KeysPage {
  std::vector<Key> keys;
  std::optional<Cursor> cursor;
  bool operator==(const KeysPage&) const = default;
};

struct RedisEntry {
  std::string key;
  std::string value;
  bool operator==(const RedisEntry&) const = default;
};

struct RedisZsetEntry {
  std::string key;    // the member
  std::string score;  // as the server wrote it
  bool operator==(const RedisZsetEntry&) const = default;
};

struct RedisStream {
  std::string id;
  std::vector<RedisEntry> fields;  // in the entry's order, repeats kept
  bool operator==(const RedisStream&) const = default;
};

// The typed value of a Redis key; the alternatives are in the order of their names.
struct RedisValue {
  enum Type : std::size_t { String, List, Set, Zset, Hash, Stream, Json };
  std::variant<std::string, std::vector<std::string>, std::vector<std::string>, std::vector<RedisZsetEntry>,
               std::vector<RedisEntry>, std::vector<RedisStream>, std::string>
      value;
  bool operator==(const RedisValue&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

struct GenericValue {
  enum Type : std::size_t { String, Bytes, Redis };
  std::variant<std::string, kv::Bytes, RedisValue> value;
  bool operator==(const GenericValue&) const = default;
};

// The value to store: a GenericValue, or the path of a local file whose bytes are the value.
struct InputValue {
  enum Type : std::size_t { Generic, Path };
  std::variant<GenericValue, std::string> value;
  bool operator==(const InputValue&) const = default;
};

struct RedisData {
  std::optional<std::int64_t> ttl;  // absent: no expiry
  std::string type;
  std::uint64_t memory_usage = 0;
  // kv_get's: the digest of the value read (redis/value_digest.h), which a save hands back as `opened`.
  std::optional<std::string> digest;
  bool operator==(const RedisData&) const = default;
};

struct S3Data {
  std::optional<std::int64_t> content_length;
  std::optional<std::string> content_type;
  std::map<std::string, std::string> metadata;            // user metadata
  std::map<std::string, std::optional<std::string>> raw;  // the reply's fields by name
  bool operator==(const S3Data&) const = default;
};

// A JSON object passed through unchanged (held with its names in ascending order).
struct JsonObject {
  nlohmann::json value = nlohmann::json::object();
  bool operator==(const JsonObject&) const = default;
};

struct CloudflareData {
  std::optional<std::uint64_t> expiration;  // seconds since 1970
  std::optional<JsonObject> metadata;
  bool operator==(const CloudflareData&) const = default;
};

// The "value" argument of kv_set.
struct KvInput {
  InputValue value;
  std::optional<CloudflareData> cloudflare;
  std::optional<RedisData> redis;
  std::optional<S3Data> s3;
  // The digest of the Redis value the page opened (its RedisData::digest), from kv_set's own argument (no
  // part of this record's JSON form): when given, the store writes only while the key still holds that value.
  std::optional<std::string> opened;
  bool operator==(const KvInput&) const = default;
};

// The reply of kv_get: the value and the information of the store's own kind.
struct KvOutput {
  std::optional<GenericValue> value;
  std::optional<CloudflareData> cloudflare;
  std::optional<RedisData> redis;
  std::optional<S3Data> s3;
  bool operator==(const KvOutput&) const = default;
};

// The reply of one Redis console command, as shown.
struct RedisResponse {
  enum Type : std::size_t { String, List, Map };
  std::variant<std::string, std::vector<std::string>, std::vector<RedisEntry>> value;
  bool operator==(const RedisResponse&) const = default;
};

struct GetResult {
  Key key;
  KvOutput output;
  bool operator==(const GetResult&) const = default;
};

struct RedisCommandResult {
  RedisResponse response;
  // The number of the reply the store keeps, whose structured text kv_raw_reply makes when asked.
  std::uint64_t reply = 0;
  // A long list reply's view (`response`'s JSON form), written as its items were read, in place of
  // `response`: their texts are never held one by one.
  std::string written;
  bool operator==(const RedisCommandResult&) const = default;
};

struct Done {
  bool operator==(const Done&) const = default;
};

// The reply of kv_run_command.
struct RunCommandResult {
  enum Type : std::size_t { Keys, Get, RedisResponse, Done };
  std::variant<std::vector<std::string>, GetResult, RedisCommandResult, kv::Done> value;
  bool operator==(const RunCommandResult&) const = default;
};

}  // namespace qx::kv
