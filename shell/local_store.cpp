#include "shell/local_store.h"

#include <openssl/rand.h>

#include <cstdio>

namespace qx::shell {

std::string write_connection_item(const ConnectionItem& item) {
  nlohmann::ordered_json record;
  record["cid"] = item.cid;
  record["name"] = item.name;
  record["config"] = item.config;
  return record.dump();
}

ConnectionItem read_connection_item(std::string_view json_text) {
  const auto value = nlohmann::ordered_json::parse(json_text);
  if (!value.is_object() || !value.contains("cid") || !value["cid"].is_string() || !value.contains("name") ||
      !value["name"].is_string() || !value.contains("config") || !value["config"].is_object())
    throw std::invalid_argument("a connection needs the keys cid, name and config");
  return {value["cid"].get<std::string>(), value["name"].get<std::string>(), value["config"]};
}

std::vector<ConnectionItem> MemoryStore::list_connections() {
  std::lock_guard lock(lock_);
  return items_;
}

std::string MemoryStore::insert_connection(const std::string& name, const ConnectionConfig& config) {
  std::lock_guard lock(lock_);
  items_.push_back({new_cid(), name, config});
  return items_.back().cid;
}

std::string new_cid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw StoreError("Local data Crypto: no random bytes");
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace qx::shell
