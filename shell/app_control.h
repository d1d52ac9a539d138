#pragma once
// What the shell offers the command layer: its windows, the theme, the geometry store and events. The
// GTK application implements it; the command layer's window, theme and state commands call it.
#include <optional>
#include <string>

#include "shell/local_store.h"
#include "shell/theme.h"
#include "support/main_thread.h"

namespace qx::shell {

// One of "general", "editor", "table", "providers", "agents", "keyboard-shortcuts".
bool is_settings_tab(std::string_view tab);

class AppControl {
 public:
  virtual ~AppControl() = default;
  // The GTK main thread; work from other threads reaches the methods below through it (qx::on_main).
  virtual qx::MainThread& main_thread() = 0;
  // Each answers an error text on failure. They run on the main thread.
  virtual std::optional<std::string> show_connections_window() = 0;
  virtual std::optional<std::string> show_settings_window(const std::optional<std::string>& tab) = 0;
  virtual std::optional<std::string> show_backup_window(const ConnectionItem& item) = 0;
  // Completes through `done` (immediately, or once an open window of the connection has gone).
  virtual void new_database_window(const ConnectionItem& item, bool close_connections_window,
                                   bool reopen_if_exists,
                                   std::function<void(std::optional<std::string>)> done) = 0;
  virtual Theme get_theme() = 0;
  // Applies the theme; answers the error text when `.theme` could not be written.
  virtual std::optional<std::string> set_theme(Theme theme) = 0;
  virtual void forget_window_state(const std::string& label) = 0;
  // payload_json must be one JSON value. Callable from any thread.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace qx::shell
