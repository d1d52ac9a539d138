// The quarnetix executable.
#include <optional>

#include "shell/app/application.h"
#include "shell/app/router_sink.h"
#include "shell/client_store.h"

int main(int argc, char** argv) {
  // Made by the primary instance's start-up only, so a launch that hands over to the running instance
  // starts no threads. Stopped before the application (and with it the router) goes, so no task outlives
  // the router.
  std::optional<qx::Runtime> runtime;
  std::shared_ptr<qx::shell::ClientStore> store;
  qx::shell::Application app(
      [&](qx::shell::AppControl& control) -> std::unique_ptr<qx::shell::CommandSink> {
        return std::make_unique<qx::shell::RouterSink>(static_cast<qx::shell::Application&>(control),
                                                       *runtime, store->client());
      },
      [&](const std::string& folder) -> std::shared_ptr<qx::shell::LocalStore> {
        runtime.emplace();
        store = qx::shell::open_client_store(*runtime, folder);
        return store;
      });
  const int status = app.run(argc, argv);
  runtime.reset();
  return status;
}
