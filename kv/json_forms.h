#pragma once
// The JSON forms of the key-value records: the tables the JSON engine reads and writes them by, and the
// writers of the command replies. Reading takes objects or arrays, keys in any order; writing is compact.

#include <string>
#include <vector>

#include "json/record.h"
#include "json/text_source.h"
#include "kv/values.h"

namespace qx::json {

#define QX_KV_TAGGED(Type)             \
  template <>                          \
  struct Describe<kv::Type> {          \
    static const TaggedDesc& tagged(); \
  };

QX_KV_TAGGED(Key)
QX_KV_TAGGED(Cursor)
QX_KV_TAGGED(RedisValue)
QX_KV_TAGGED(GenericValue)
QX_KV_TAGGED(InputValue)
QX_KV_TAGGED(RedisResponse)
QX_KV_TAGGED(RunCommandResult)
#undef QX_KV_TAGGED

#define QX_KV_RECORD(Type)                       \
  template <>                                    \
  struct Describe<kv::Type> {                    \
    static const RecordDesc<kv::Type>& record(); \
  };

QX_KV_RECORD(NameSpace)
QX_KV_RECORD(KeysPage)
QX_KV_RECORD(RedisEntry)
QX_KV_RECORD(RedisZsetEntry)
QX_KV_RECORD(RedisStream)
QX_KV_RECORD(RedisData)
QX_KV_RECORD(S3Data)
QX_KV_RECORD(CloudflareData)
QX_KV_RECORD(KvInput)
QX_KV_RECORD(KvOutput)
QX_KV_RECORD(GetResult)
#undef QX_KV_RECORD

// A record whose JSON form may come written already.
template <>
struct Describe<kv::RedisCommandResult> {
  static const RecordDesc<kv::RedisCommandResult>& record();
  static kv::RedisCommandResult read(Source& s);
  static void write(Writer& w, const kv::RedisCommandResult& v);
};

// Values read and written by hand: a byte array, text maps and a JSON object passed through.
template <>
struct Describe<kv::Bytes> {
  static kv::Bytes read(Source& s);
  static void write(Writer& w, const kv::Bytes& v);
};
template <>
struct Describe<std::map<std::string, std::string>> {
  static std::map<std::string, std::string> read(Source& s);
  static void write(Writer& w, const std::map<std::string, std::string>& v);
};
template <>
struct Describe<std::map<std::string, std::optional<std::string>>> {
  static std::map<std::string, std::optional<std::string>> read(Source& s);
  static void write(Writer& w, const std::map<std::string, std::optional<std::string>>& v);
};
template <>
struct Describe<kv::JsonObject> {
  static kv::JsonObject read(Source& s);
  static void write(Writer& w, const kv::JsonObject& v);
};

}  // namespace qx::json

namespace qx::kv {

// Compact JSON text of any record above (writes every key, null for an absent optional).
template <class T>
std::string to_json(const T& value) {
  std::string out;
  json::Writer w(out);
  json::write_value(w, value);
  return out;
}

std::string namespaces_json(const std::vector<NameSpace>& list);
// kv_run_command's reply: a long reply's text written already is moved into it, never copied.
std::string run_command_json(RunCommandResult&& result);

// Reads a record from JSON text; throws json::Error.
template <class T>
T from_json_text(std::string_view text) {
  json::TextSource source(text);
  T value = json::read_value<T>(source);
  source.finish();
  return value;
}

}  // namespace qx::kv
