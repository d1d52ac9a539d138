#pragma once
// The GTK application: one instance per user session (D-Bus), windows holding one web view each, the
// application's own scheme, the menu bar and the exit path.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/window_host.h"
#include "shell/app/gtk_main_thread.h"
#include "shell/app_control.h"
#include "shell/appearance.h"
#include "shell/command_sink.h"
#include "shell/local_store.h"
#include "shell/reply_pieces.h"
#include "shell/window_state.h"

namespace qx::shell {

struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::set<std::string> picked_files;    // files the user chose in a dialog of this window
  std::set<std::string> picked_folders;  // folders chosen: their direct entries may be read
  std::vector<std::function<void()>> on_destroyed;
  // Set by its page while it holds unsaved work: a close request then goes to the page, which asks its user
  // and closes the window itself (`close_confirmed`) once answered.
  bool guard_close = false;
  bool close_confirmed = false;
  // Set by its page while it shows a modal: the window's keys then go to the page alone, no accelerator.
  bool modal = false;
  ReplyPieces pieces;  // large replies its page is still fetching
};

// Closes the window as its close button would, after the menus open over its view (GTK drops a close while
// an attached menu holds the pointer and keyboard). Unlike gtk_window_close, this also closes a window not
// yet realized (its page has not asked to be shown), which GTK would leave to show up later.
void request_close(GtkWindow* window, WebKitWebView* view);

using CommandSinkFactory = std::function<std::unique_ptr<CommandSink>(AppControl&)>;

class Application final : public AppControl {
 public:
  Application(CommandSinkFactory make_sink, StoreOpener open_store);
  ~Application() override;
  // Ignores SIGPIPE and reads the command line: --automation lets WebKit's WebDriver drive the windows.
  int run(int argc, char** argv);

  // AppControl
  qx::MainThread& main_thread() override { return main_thread_; }
  std::optional<std::string> show_connections_window() override;
  std::optional<std::string> show_settings_window(const std::optional<std::string>& tab) override;
  std::optional<std::string> show_backup_window(const ConnectionItem& item) override;
  void new_database_window(const ConnectionItem& item, bool close_connections_window, bool reopen_if_exists,
                           std::function<void(std::optional<std::string>)> done) override;
  Theme get_theme() override;
  std::optional<std::string> set_theme(Theme theme) override;
  void forget_window_state(const std::string& label) override;
  void emit(const std::string& event, const std::string& payload_json) override;

  // For the bridge and the menu.
  AppWindow* window_for_view(WebKitWebView* view);
  AppWindow* window_for_gtk(GtkWindow* window);
  AppWindow* window_by_label(const std::string& label);
  std::vector<AppWindow*> windows();
  CommandSink& commands() { return *sink_; }
  GtkApplication* gtk() { return app_; }
  // emit() with the payload already parsed; a discarded value is sent as null.
  void emit_value(const std::string& event, nlohmann::json payload);
  // An event for one window's page only.
  void emit_to(AppWindow& window, const std::string& event, const nlohmann::json& payload);
  void set_zoom(double factor);
  const std::filesystem::path& folder() const { return folder_; }
  // For the command layer's window host.
  // The settings window gets no minimise or maximise button.
  std::optional<std::string> build_window(const commands::WindowSpec& spec);
  bool focus_window_if_open(const std::string& label);
  void apply_theme(Theme theme);
  // Every way to quit but a signal: each window holding unsaved work is asked in turn through its page's
  // close question, and the program ends once they have all closed; a window whose user cancels ends the quit
  // there.
  void request_exit();
  void request_restart();
  // The page of `window` kept it open when asked to close.
  void close_declined(AppWindow& window);

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static void on_open(GApplication*, GFile** files, gint count, const gchar* hint, gpointer self);
  static void on_shutdown(GApplication*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);
  static gboolean on_exit_signal(gpointer self);
  static void on_query_end(GtkApplication*, gpointer self);

  bool setup();
  void create_web_context();
  void open_paths(const std::vector<std::string>& paths);
  void handle_close_request(AppWindow& window);
  void window_destroyed(AppWindow* window);
  void save_all_windows();
  void ask_next_or_exit();
  void exit_now();
  void end_quit();
  void watch_desktop_look();

  GtkMainThread main_thread_;
  CommandSinkFactory make_sink_;
  StoreOpener open_store_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::filesystem::path folder_;
  std::shared_ptr<WindowStateManager> state_;
  std::shared_ptr<LocalStore> store_;
  std::unique_ptr<CommandSink> sink_;
  std::map<std::string, std::unique_ptr<AppWindow>> windows_;
  // The desktop's own look, kept apart from the settings the theme sets (see shell/appearance.h).
  DesktopLook desktop_;
  Theme theme_ = Theme::Auto;
  bool applying_theme_ = false;
  std::string
      gtk_theme_env_;  // GTK_THEME as started with; moved into GTK's settings, where it can be overridden
  std::unique_ptr<PortalColorScheme> portal_;
  double zoom_ = 1.0;
  gboolean automation_ = FALSE;
  bool failed_ = false;
  bool first_start_handled_ = false;
  bool exit_saved_ = false;
  bool restart_ = false;
  // The quit in progress: the window whose page is being asked, and the session-end hold while it asks.
  bool quitting_ = false;
  std::string quit_asking_;
  guint logout_inhibit_ = 0;
  int exit_status_ = 0;
  friend struct ApplicationAccess;
};

}  // namespace qx::shell
