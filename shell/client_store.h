#pragma once
// The running program's LocalStore: the saved connections of data.db, through the client store.
#include <filesystem>
#include <memory>

#include "shell/local_store.h"
#include "store/client.h"
#include "support/runtime.h"

namespace qx::shell {

class ClientStore : public LocalStore {
 public:
  ClientStore(Runtime& runtime, store::Client client) : runtime_(runtime), client_(std::move(client)) {}
  // Called from the main thread (never an io thread); each call waits for the store.
  std::vector<ConnectionItem> list_connections() override;
  std::string insert_connection(const std::string& name, const ConnectionConfig& config) override;
  const store::Client& client() const { return client_; }

 private:
  Runtime& runtime_;
  store::Client client_;
};

// Opens data.db and data.key in `folder`; the store's failure comes back as a StoreError with its text.
std::shared_ptr<ClientStore> open_client_store(Runtime& runtime, const std::filesystem::path& folder);

}  // namespace qx::shell
