#pragma once
// The reply records of the Workers KV REST API, read by json/'s strict reader: each is an object (members
// it does not name skipped) or an array of its fields in declaration order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "kv/values.h"

namespace qx::kv::cloudflare {

struct ApiNamespace {
  std::string id;
  std::optional<std::string> title;
};
struct NamespacesResponse {
  std::vector<ApiNamespace> result;
};

// The reply of a write: any object, or an empty array.
struct DeleteResult {};

struct GetData {
  std::string value;
  std::optional<JsonObject> metadata;
  std::optional<std::uint64_t> expiration;
};
// Member name to entry; null: the key does not exist. A repeated name keeps the later value.
struct GetValues {
  std::map<std::string, std::optional<GetData>> entries;
};
struct GetResultRecord {
  GetValues values;
};
struct GetResponse {
  GetResultRecord result;
};

struct KeyItem {
  std::string name;
};
struct KeyInfo {
  std::string cursor;  // empty on the last page
};
struct KeysResponse {
  std::vector<KeyItem> result;
  KeyInfo result_info;
};

}  // namespace qx::kv::cloudflare

namespace qx::json {

#define QX_CLOUDFLARE_RECORD(T)                           \
  template <>                                             \
  struct Describe<kv::cloudflare::T> {                    \
    static const RecordDesc<kv::cloudflare::T>& record(); \
  };
QX_CLOUDFLARE_RECORD(ApiNamespace)
QX_CLOUDFLARE_RECORD(NamespacesResponse)
QX_CLOUDFLARE_RECORD(DeleteResult)
QX_CLOUDFLARE_RECORD(GetData)
QX_CLOUDFLARE_RECORD(GetResultRecord)
QX_CLOUDFLARE_RECORD(GetResponse)
QX_CLOUDFLARE_RECORD(KeyItem)
QX_CLOUDFLARE_RECORD(KeyInfo)
QX_CLOUDFLARE_RECORD(KeysResponse)
#undef QX_CLOUDFLARE_RECORD

template <>
struct Describe<kv::cloudflare::GetValues> {
  static kv::cloudflare::GetValues read(Source& s);
  static void write(Writer& w, const kv::cloudflare::GetValues& v);
};

}  // namespace qx::json
