// The quarnetix executable.
#include <csignal>
#include <cstring>
#include <optional>

#include "shell/app/application.h"
#include "shell/app/router_sink.h"
#include "shell/client_store.h"

int main(int argc, char** argv) {
  // A write to a closed pipe or socket must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  qx::shell::Options options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  // Stopped before the application (and with it the router) goes, so no task outlives the router.
  std::optional<qx::Runtime> runtime;
  runtime.emplace();
  std::shared_ptr<qx::shell::ClientStore> store;
  qx::shell::Application app(
      options,
      [&](qx::shell::AppControl& control) -> std::unique_ptr<qx::shell::CommandSink> {
        return std::make_unique<qx::shell::RouterSink>(static_cast<qx::shell::Application&>(control),
                                                       *runtime, store->client());
      },
      [&](const std::string& folder) -> std::shared_ptr<qx::shell::LocalStore> {
        store = qx::shell::open_client_store(*runtime, folder);
        return store;
      });
  const int status = app.run(argc, argv);
  runtime.reset();
  return status;
}
