#pragma once
// What a command body works with: the services the application gives the router, the open connections of
// every window and the application state kept in memory for the run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/backup_tasks.h"
#include "commands/console_stops.h"
#include "commands/window_host.h"
#include "db/store.h"
#include "net/http_limits.h"
#include "store/client.h"
#include "support/main_thread.h"
#include "support/runtime.h"

namespace qx::commands {

// What one `fetch` may hold: the HTTP client's standard limits (a reply head within minutes, then a body
// that keeps coming), with a body of at most 64 MiB.
using FetchLimits = net::HttpLimits;
inline FetchLimits default_fetch_limits() {
  auto limits = net::standard_http_limits();
  limits.max_body = 64ull << 20;
  return limits;
}

struct Services {
  Runtime& runtime;
  MainThread& main;  // where window work and the immediate commands run
  WindowHost& windows;
  std::filesystem::path data_folder;    // holds `.theme`
  std::optional<store::Client> client;  // none: the store commands answer "state not managed"
  FetchLimits fetch_limits = default_fetch_limits();
};

class Context {
 public:
  explicit Context(Services services)
      : runtime(services.runtime),
        main(services.main),
        windows(services.windows),
        data_folder(std::move(services.data_folder)),
        fetch_limits(services.fetch_limits),
        client_(std::move(services.client)) {}

  // The store handle, or the "state not managed" error naming the command.
  const store::Client& client(std::string_view command) const;

  Runtime& runtime;
  MainThread& main;
  WindowHost& windows;
  const std::filesystem::path data_folder;
  const FetchLimits fetch_limits;
  db::ConnectionStore connections;

  // In-memory application state; none of it is saved.
  std::mutex search_lock;
  std::string connections_search;                 // guarded by search_lock
  std::atomic<std::uint8_t> update_available{0};  // 0 not reported, 1 available, 2 none
  std::atomic<bool> wait_app_restart{false};

  // Running backups and the id of the next one to start (wraps after 4,294,967,295).
  BackupTasks backups;
  std::atomic<std::uint32_t> next_backup_id{0};

  // Each window's running key-value console command.
  ConsoleStops console_stops;

 private:
  std::optional<store::Client> client_;
};

}  // namespace qx::commands
