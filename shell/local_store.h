#pragma once
// The seam to the local store (data.db). The shell needs only the saved connections: to list them and to
// add one for a file opened from the desktop. The client-store component implements this interface;
// until then MemoryStore keeps them for the run.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::shell {

// {"type": kind, "options": {...}}, key order kept as written.
using ConnectionConfig = nlohmann::ordered_json;

struct ConnectionItem {
  std::string cid;
  std::string name;
  ConnectionConfig config;
};

// Compact JSON {"cid","name","config"} in this order; throws nlohmann's error on text that is not UTF-8.
std::string write_connection_item(const ConnectionItem& item);
ConnectionItem read_connection_item(std::string_view json_text);  // throws on a malformed record

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LocalStore {
 public:
  virtual ~LocalStore() = default;
  virtual std::vector<ConnectionItem> list_connections() = 0;  // throws StoreError
  virtual std::string insert_connection(const std::string& name, const ConnectionConfig& config) = 0;  // cid
};

class MemoryStore : public LocalStore {
 public:
  std::vector<ConnectionItem> list_connections() override;
  std::string insert_connection(const std::string& name, const ConnectionConfig& config) override;

 private:
  std::mutex lock_;
  std::vector<ConnectionItem> items_;
};

// Opens the store in the data folder; throws StoreError with the display text on failure. This is where
// start-up will open data.db.
using StoreOpener = std::function<std::shared_ptr<LocalStore>(const std::string& folder)>;

}  // namespace qx::shell
