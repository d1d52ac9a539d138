#pragma once
// A WindowHost that shows nothing: it records every call and keeps the set of open labels, so that tests
// and qx-invoke can drive the window commands without a display.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/window_host.h"

namespace qx::commands {

class RecordingWindowHost final : public WindowHost {
 public:
  bool focus_window_if_open(const std::string& label) override;
  std::optional<std::string> build_window(const WindowSpec& spec) override;
  void close_window(const std::string& label, std::function<void()> closed) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;
  void forget_window_state(const std::string& label) override;
  void apply_theme(Theme theme) override;
  std::optional<std::uint32_t> titlebar_height(const std::string& label) override;

  // One line per call, e.g. "build database.html cid-1", "focus settings", "emit switch-settings-tab
  // \"editor\"", "emit_to backup_c1 backup-task-0 {...}".
  std::vector<std::string> calls() const;
  std::vector<WindowSpec> built() const;
  bool is_open(const std::string& label) const;
  // Marks a window open without a build call (tests set up windows that are already there).
  void open(const std::string& label);
  // The next build answers this error text.
  void fail_next_build(std::string error);

 private:
  void record(std::string line);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<WindowSpec> built_;
  std::set<std::string> open_;
  std::optional<std::string> build_error_;
};

}  // namespace qx::commands
