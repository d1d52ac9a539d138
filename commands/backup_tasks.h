#pragma once
// The running backups of the application, by id: each entry holds the backup's cancel sender and its SSH
// tunnel's stop handle, so the tunnel stays open exactly as long as the entry. An entry leaves once, by
// cancel_backup or when the backup's events have all been emitted.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "backup/process.h"
#include "proxy/tunnel.h"
#include "support/async_mutex.h"

namespace qx::commands {

struct BackupTask {
  backup::CancelSignal::Sender cancel;
  std::shared_ptr<proxy::SshTunnelStop> tunnel;  // none without a proxy
};

class BackupTasks {
 public:
  // An entry under an id already present (only after the id counter wrapped) replaces it.
  asio::awaitable<void> insert(std::uint32_t id, BackupTask task);
  asio::awaitable<std::optional<BackupTask>> take(std::uint32_t id);

 private:
  AsyncMutex mutex_;  // held for one map operation only; entries are released after it
  std::unordered_map<std::uint32_t, BackupTask> tasks_;
};

}  // namespace qx::commands
