#pragma once
// A stand-in for the command layer: answers a few test commands and the page commands that only reach
// the shell (windows, theme and the in-memory states), so the pages run before the command layer exists.
#include <atomic>
#include <mutex>
#include <string>

#include "shell/app_control.h"
#include "shell/command_sink.h"

namespace qx::shell {

class StubCommandSink : public CommandSink {
 public:
  explicit StubCommandSink(AppControl& app) : app_(app) {}
  void invoke(const std::string& label, const std::string& command, const std::string& args_json,
              ReplyFn done) override;

 private:
  AppControl& app_;
  std::mutex search_lock_;
  std::string search_;
  std::atomic<std::uint8_t> update_available_{0};  // 0 not reported, 1 available, 2 none
  std::atomic<bool> wait_restart_{false};
};

}  // namespace qx::shell
