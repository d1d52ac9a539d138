#pragma once
// What the command layer needs of the application's windows. The shell implements it with GTK; every
// method is called on the main thread. RecordingWindowHost (recording_window_host.h) stands in for
// tests and tools.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/theme.h"

namespace qx::commands {

// One window to build. Sizes are logical pixels; the host applies the saved geometry of the label over
// them and gives the window the application's title.
struct WindowSpec {
  std::string label;
  std::string page;  // "database.html", ...
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::optional<std::string> init_script;  // JavaScript run before the page's own scripts
  bool operator==(const WindowSpec&) const = default;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // When a window with this label exists: un-minimise, show and focus it (failures ignored), answer true.
  virtual bool focus_window_if_open(const std::string& label) = 0;
  // Builds and shows the window; answers the error text when it could not be built.
  virtual std::optional<std::string> build_window(const WindowSpec& spec) = 0;
  // Asks the window to close (its close handling runs, dropping its connection) and calls `closed` on the
  // main thread once it has gone; at once when no such window is open.
  virtual void close_window(const std::string& label, std::function<void()> closed) = 0;
  // Sends an event to every window; `payload_json` is one JSON value. Failures are ignored.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
  // Sends an event to the window with this label only; nothing when it is not open. Failures are ignored.
  virtual void emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) = 0;
  // Forgets the saved geometry of the label, so that the next window under it starts at its default size.
  virtual void forget_window_state(const std::string& label) = 0;
  // Forces light or dark on every window, or lets them follow the system (auto).
  virtual void apply_theme(Theme theme) = 0;
  // Height of the window's title bar above its web view, in logical pixels; none when no such window.
  virtual std::optional<std::uint32_t> titlebar_height(const std::string& label) = 0;
};

}  // namespace qx::commands
