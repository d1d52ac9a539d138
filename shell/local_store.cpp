/*
 * Turns connection records into JSON text and back, and keeps a list of them in memory, with one
 * mutex guarding both reading and adding.
 */
#include "shell/local_store.h"

#include "support/uuid.h"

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
  // Invalid JSON has already thrown the parser's own error above; a missing key or a wrong type
  // throws here, and extra keys are dropped.
  if (!value.is_object() || !value.contains("cid") || !value["cid"].is_string() || !value.contains("name") ||
      !value["name"].is_string() || !value.contains("config") || !value["config"].is_object())
    throw std::invalid_argument("a connection needs the keys cid, name and config");
  return {value["cid"].get<std::string>(), value["name"].get<std::string>(), value["config"]};
}

std::vector<ConnectionItem> MemoryStore::list_connections() {
  // The list is copied under the lock, so the caller can walk its copy while others insert.
  std::lock_guard lock(lock_);
  return items_;
}

std::string MemoryStore::insert_connection(const std::string& name, const ConnectionConfig& config) {
  std::lock_guard lock(lock_);
  items_.push_back({qx::uuid_v4(), name, config});
  return items_.back().cid;
}

}  // namespace qx::shell
