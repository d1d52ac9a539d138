/*
 * Keeps a log of calls, the specs built and a set of open labels, all guarded by one mutex.
 * Building or opening a window adds its label and closing removes it; focus and title bar queries
 * answer from that set.
 */
#include "commands/recording_window_host.h"

namespace qx::commands {

// Takes the mutex, which is not recursive: code already holding it must push to calls_ directly,
// as build_window and close_window do.
void RecordingWindowHost::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

bool RecordingWindowHost::focus_window_if_open(const std::string& label) {
  if (!is_open(label)) return false;
  record("focus " + label);
  return true;
}

std::optional<std::string> RecordingWindowHost::build_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  // The error is used once, and the failed build leaves no log line, spec or open label. The reset
  // is needed because a moved-from optional still holds a value.
  if (build_error_) {
    auto error = std::move(build_error_);
    build_error_.reset();
    return error;
  }
  calls_.push_back("build " + spec.page + " " + spec.label);
  built_.push_back(spec);
  open_.insert(spec.label);
  return std::nullopt;
}

void RecordingWindowHost::close_window(const std::string& label, std::function<void()> closed) {
  {
    std::lock_guard lock(mutex_);
    // Closing a label that is not open logs nothing, yet the callback still runs.
    if (open_.erase(label)) calls_.push_back("close " + label);
  }
  // Called after the lock is released, so the callback may use this host again without deadlock.
  closed();
}

void RecordingWindowHost::emit(const std::string& event, const std::string& payload_json) {
  record("emit " + event + " " + payload_json);
}

void RecordingWindowHost::emit_to(const std::string& label, const std::string& event,
                                  const std::string& payload_json) {
  record("emit_to " + label + " " + event + " " + payload_json);
}

void RecordingWindowHost::forget_window_state(const std::string& label) {
  record("forget " + label);
}

void RecordingWindowHost::apply_theme(Theme theme) {
  record("theme " + std::string(theme_name(theme)));
}

std::optional<std::uint32_t> RecordingWindowHost::titlebar_height(const std::string& label) {
  if (!is_open(label)) return std::nullopt;
  return 0;
}

std::vector<std::string> RecordingWindowHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<WindowSpec> RecordingWindowHost::built() const {
  std::lock_guard lock(mutex_);
  return built_;
}

bool RecordingWindowHost::is_open(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return open_.count(label) > 0;
}

void RecordingWindowHost::open(const std::string& label) {
  std::lock_guard lock(mutex_);
  open_.insert(label);
}

// A second call before the next build replaces the first error.
void RecordingWindowHost::fail_next_build(std::string error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}

}  // namespace qx::commands
