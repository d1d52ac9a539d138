#pragma once
// The key-value console command each window runs, by window label, so that kv_stop_command can end it: the
// page runs one at a time, and a command that waits (BLPOP q 0) may never answer by itself.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "support/cancel.h"

namespace qx::commands {

class ConsoleStops {
 public:
  struct Running {
    std::uint64_t id;
    CancelSource stop;
  };

  // Registers the label's command, in place of one left behind.
  Running start(const std::string& label) {
    std::lock_guard lock(mutex_);
    Running running{++counter_, CancelSource()};
    running_.insert_or_assign(label, running);
    return running;
  }
  // Forgets the label's command once it has ended, unless a newer one has taken its place.
  void end(const std::string& label, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(label); it != running_.end() && it->second.id == id) running_.erase(it);
  }
  // Stops the label's command; false when it runs none.
  bool stop(const std::string& label) {
    CancelSource source;
    {
      std::lock_guard lock(mutex_);
      auto it = running_.find(label);
      if (it == running_.end()) return false;
      source = it->second.stop;
      running_.erase(it);
    }
    source.cancel();  // outside the lock: the task's cancel handlers run here
    return true;
  }

 private:
  std::mutex mutex_;
  std::uint64_t counter_ = 0;
  std::unordered_map<std::string, Running> running_;
};

}  // namespace qx::commands
