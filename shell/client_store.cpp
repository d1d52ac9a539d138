/*
 * Implements the shell's connection store on top of the asynchronous client store, blocking on the
 * runtime for each result. Configurations cross between the two sides as JSON text, and failures
 * leave as StoreError.
 */
#include "shell/client_store.h"

#include "settings/read.h"
#include "settings/write.h"
#include "store/connections.h"

namespace qx::shell {

namespace {

// Settings records and the shell's JSON view are converted through the stored JSON text, which both
// sides read and write.
template <class F>
auto translated(F fn) {
  try {
    return fn();
  } catch (const StoreError&) {
    // Rethrown untouched; this handler has to stand before the general one, which would rebuild
    // the error from its text alone.
    throw;
  } catch (const std::exception& e) {
    throw StoreError(e.what());
  }
}

}  // namespace

std::vector<ConnectionItem> ClientStore::list_connections() {
  return translated([&] {
    std::vector<ConnectionItem> out;
    for (auto& item : runtime_.block_on(store::list_connections(client_)))
      out.push_back({item.cid, item.name, ConnectionConfig::parse(settings::to_json(item.config))});
    return out;
  });
}

std::string ClientStore::insert_connection(const std::string& name, const ConnectionConfig& config) {
  return translated([&] {
    // The conversion runs before the store is asked, so a configuration it rejects inserts
    // nothing.
    auto settings = settings::read_connection_config_json(config.dump());
    return runtime_.block_on(store::insert_connection(client_, name, std::move(settings)));
  });
}

std::shared_ptr<ClientStore> open_client_store(Runtime& runtime, const std::filesystem::path& folder) {
  return translated(
      [&] { return std::make_shared<ClientStore>(runtime, store::open_client_store(runtime, folder)); });
}

}  // namespace qx::shell
