#include "shell/app/application.h"

#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <utility>

#include "commands/connection_item.h"
#include "shell/app/app_icon.h"
#include "shell/app/bridge.h"
#include "shell/app/menu.h"
#include "shell/app/popup_menu.h"
#include "shell/app/reply_handoff.h"
#include "shell/app/title_bar.h"
#include "shell/config.h"
#include "shell/file_url.h"
#include "shell/open_files.h"
#include "shell/paths.h"
#include "shell/rendering.h"

namespace qx::shell {
namespace {

// How long a reopened database window may take to go before the reopen gives up.
constexpr guint kReopenWaitMs = 10'000;

std::optional<WindowState> measure(GtkWindow* window) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if (scale <= 0) return std::nullopt;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  // The position read back is the drawn window's, inside the margin GTK keeps around a client-decorated
  // window for its shadow and resize handles, while gtk_window_move places the outer window, margin and all:
  // saved as read, the window reopened that margin lower and further right at every start. The outer window's
  // origin is what a move gives back.
  if (GdkWindow* outer = gtk_widget_get_window(GTK_WIDGET(window));
      outer && gtk_widget_get_realized(GTK_WIDGET(window)))
    gdk_window_get_origin(outer, &x, &y);
  if (width < 0 || height < 0) return std::nullopt;
  // GTK reports logical values; the stored form is defined from physical pixels and the scale factor.
  return logical_geometry(scale, static_cast<std::uint32_t>(width) * scale,
                          static_cast<std::uint32_t>(height) * scale, x * scale, y * scale);
}

std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump();
}

void drop_window_functions(GtkWidget* widget, gpointer) {
  if (GdkWindow* gdk = gtk_widget_get_window(widget))
    gdk_window_set_functions(gdk,
                             static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_CLOSE));
}

}  // namespace

void request_close(GtkWindow* window, WebKitWebView* view) {
  close_menus(view);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) return gtk_window_close(window);
  // What GTK does for a realized window: the delete event from a main-loop turn of its own, and the window
  // destroyed unless a handler keeps it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        auto* widget = GTK_WIDGET(data);
        if (gtk_widget_in_destruction(widget)) return G_SOURCE_REMOVE;
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        gboolean kept = FALSE;
        g_signal_emit_by_name(widget, "delete-event", event, &kept);
        gdk_event_free(event);
        if (!kept) gtk_widget_destroy(widget);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

Application::Application(CommandSinkFactory make_sink, StoreOpener open_store)
    : make_sink_(std::move(make_sink)), open_store_(std::move(open_store)) {}

Application::~Application() {
  if (settings_) g_object_unref(settings_);
  if (context_) g_object_unref(context_);
  if (app_) g_object_unref(app_);
}

int Application::run(int argc, char** argv) {
  // A write to a closed pipe or socket must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  app_ = gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_HANDLES_OPEN);
  const GOptionEntry options[] = {{"automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &automation_,
                                   "Allow WebKit's WebDriver to drive the windows", nullptr},
                                  {}};
  g_application_add_main_option_entries(G_APPLICATION(app_), options);
  // GTK_THEME overrides every theme setting, so "light" could not be light under GTK_THEME=…:dark; it is read
  // here, before GTK starts, and applied as the desktop's theme name instead.
  if (const char* env = g_getenv("GTK_THEME")) {
    gtk_theme_env_ = env;
    g_unsetenv("GTK_THEME");
  }
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);
  // Registered with the session manager (where the desktop has one) to hear of the session's end.
  g_object_set(app_, "register-session", TRUE, nullptr);
  g_signal_connect(app_, "query-end", G_CALLBACK(on_query_end), this);
  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  if (restart_) {
    // Give the single-instance name back before the new image asks for it, or it would find this
    // process still registered and hand its start over to it.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ReleaseName",
                                                    g_variant_new("(s)", std::string(kAppId).c_str()),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    std::cerr << "Failed to restart: " << g_strerror(errno) << "\n";
    return 1;
  }
  return failed_ ? 101 : (exit_status_ ? exit_status_ : status);
}

void Application::on_startup(GApplication*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (!app->setup()) {
    app->failed_ = true;
    g_application_quit(G_APPLICATION(app->app_));
  }
}

bool Application::setup() {
  const auto folder = data_folder();
  if (!folder) {
    std::cerr
        << "Failed to start: the data folder cannot be determined (neither XDG_DATA_HOME nor HOME is set)\n";
    return false;
  }
  folder_ = *folder;
  state_ = WindowStateManager::load(folder_);
  ::chmod(folder_.c_str(), 0700);
  try {
    store_ = open_store_(folder_.string());
  } catch (const std::exception& e) {
    std::cerr << "Failed to start: " << e.what() << "\n";
    return false;
  }
  sink_ = make_sink_(*this);
  create_web_context();
  watch_desktop_look();
  apply_theme(read_theme_file(folder_));
  install_menu(*this);
  // Every window carries the program's icon (window lists, task bars, the About dialog's parent).
  if (GdkPixbuf* icon = app_icon(128)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_exit_signal, this);
  return true;
}

void Application::create_web_context() {
  offer_shared_memory();
  const auto data = (folder_ / "webkit").string();
  const auto cache = (folder_ / "webkit-cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (auto extensions = web_extensions_folder())
    webkit_web_context_set_web_extensions_directory(context_, extensions->c_str());
  register_app_scheme(*this, context_);
  settings_ = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings_, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
  webkit_settings_set_enable_developer_extras(settings_, g_getenv("QX_DEVTOOLS") != nullptr);
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (automation_) enable_automation(*this, context_);
}

void Application::on_activate(GApplication*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (app->failed_) return;
  // Only the first start shows a window; a later start without files changes nothing visible.
  if (std::exchange(app->first_start_handled_, true)) return;
  if (auto error = app->show_connections_window())
    std::cerr << "Failed to show connections window: " << *error << "\n";
}

void Application::on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (app->failed_) return;
  app->first_start_handled_ = true;
  std::vector<std::string> paths;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    paths.push_back(url_to_path_text(uri ? uri : ""));
    g_free(uri);
  }
  app->open_paths(paths);
}

void Application::open_paths(const std::vector<std::string>& paths) {
  const bool stored = open_files(
      *store_, paths,
      [this](const ConnectionItem& item, bool reopen) {
        std::optional<std::string> result;
        new_database_window(item, false, reopen,
                            [&result](std::optional<std::string> error) { result = error; });
        return result;
      },
      std::cerr);
  if (stored) emit("refresh-connections", "null");
}

void Application::on_shutdown(GApplication*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (!app->failed_) app->save_all_windows();
}

// A signal cannot wait for an answer: the process ends as asked.
gboolean Application::on_exit_signal(gpointer self) {
  static_cast<Application*>(self)->exit_now();
  return G_SOURCE_CONTINUE;
}

// The desktop ends the session: hold it while windows with unsaved work ask their questions.
void Application::on_query_end(GtkApplication*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (!app->logout_inhibit_)
    app->logout_inhibit_ = gtk_application_inhibit(app->app_, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                                                   "Unsaved changes are waiting for an answer");
  app->request_exit();
}

void Application::request_exit() {
  quitting_ = true;
  ask_next_or_exit();
}

void Application::request_restart() {
  restart_ = true;
  request_exit();
}

void Application::ask_next_or_exit() {
  for (auto& [label, window] : windows_) {
    if (!window->guard_close) continue;
    quit_asking_ = label;
    gtk_window_present(window->window);
    // The page says in its question that the program is quitting, not just this window closing.
    emit_to(*window, "close-requested", nlohmann::json{{"quit", true}});
    return;
  }
  exit_now();
}

void Application::close_declined(AppWindow& window) {
  if (quitting_ && window.label == quit_asking_) end_quit();
}

void Application::end_quit() {
  quitting_ = false;
  restart_ = false;
  quit_asking_.clear();
  if (logout_inhibit_) gtk_application_uninhibit(app_, std::exchange(logout_inhibit_, 0));
}

void Application::exit_now() {
  const bool restart = restart_;
  end_quit();
  restart_ = restart;
  save_all_windows();
  g_application_quit(G_APPLICATION(app_));
}

void Application::save_all_windows() {
  if (std::exchange(exit_saved_, true) || !state_) return;
  std::vector<std::pair<std::string, WindowState>> states;
  for (auto& [label, window] : windows_) {
    auto measured = measure(window->window);
    if (!measured) return;  // one failed measurement keeps the previous file
    states.emplace_back(label, *measured);
  }
  state_->update_all(states);
  state_->sync();
}

// ---- windows ----

AppWindow* Application::window_for_view(WebKitWebView* view) {
  for (auto& [label, window] : windows_)
    if (window->view == view) return window.get();
  return nullptr;
}

AppWindow* Application::window_for_gtk(GtkWindow* gtk) {
  for (auto& [label, window] : windows_)
    if (window->window == gtk) return window.get();
  return nullptr;
}

AppWindow* Application::window_by_label(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<AppWindow*> Application::windows() {
  std::vector<AppWindow*> out;
  for (auto& [label, window] : windows_) out.push_back(window.get());
  return out;
}

std::optional<std::string> Application::build_window(const commands::WindowSpec& spec) {
  if (windows_.count(spec.label)) return "a window labelled `" + spec.label + "` already exists";
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string globals =
      "window.__QX_LABEL = " + js_string(spec.label) + ";\n" + spec.init_script.value_or("");
  WebKitUserScript* script =
      webkit_user_script_new(globals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const bool resizable_controls = spec.label != "settings";
  WebKitUserStyleSheet* style = webkit_user_style_sheet_new(title_bar_style_sheet(resizable_controls).c_str(),
                                                            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, style);
  webkit_user_style_sheet_unref(style);
  // A new window's page runs in the web process of an open window: starting a process of its own took
  // most of the second that opening a database window cost. Scripts, settings and labels stay per view.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  auto* view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                             "settings", settings_, "is-controlled-by-automation", automation_, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                             "settings", settings_, "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(content);
  webkit_web_view_set_zoom_level(view, zoom_);
  attach_view_policies(*this, view);
  attach_reply_handoff(*this, view);
  track_menu_triggers(view);
  // window.close() from the page, or WebDriver closing the context, closes the window with its close
  // handling.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top))
                       request_close(GTK_WINDOW(top), view);
                   }),
                   nullptr);

  auto* window = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window, std::string(kProductName).c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (auto saved = state_->lookup(spec.label)) {
    gtk_window_set_default_size(window, static_cast<gint>(std::min<std::uint32_t>(saved->width, G_MAXINT)),
                                static_cast<gint>(std::min<std::uint32_t>(saved->height, G_MAXINT)));
    gtk_window_move(window, saved->x, saved->y);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (spec.label == "settings")
    g_signal_connect(window, "realize", G_CALLBACK(drop_window_functions), nullptr);
  install_title_bar(app_, window, GTK_WIDGET(view), resizable_controls);

  auto entry = std::make_unique<AppWindow>();
  entry->label = spec.label;
  entry->window = window;
  entry->view = view;
  AppWindow* raw = entry.get();
  windows_.emplace(spec.label, std::move(entry));
  g_object_set_data(G_OBJECT(window), "qx-app", this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  // Accelerators (quit, the menu, settings) act before the focused web view sees a key: while the page shows
  // a modal, the key goes to the page alone. WebKit hands a key its page left unused back to the window,
  // where it then ends.
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer data) -> gboolean {
                     if (!static_cast<AppWindow*>(data)->modal) return FALSE;
                     gtk_window_propagate_key_event(GTK_WINDOW(widget), event);
                     return TRUE;
                   }),
                   raw);
  // A page loaded anew has no modal open.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<AppWindow*>(data)->modal = false;
                   }),
                   raw);
  // The window stays hidden until its page asks to be shown.
  webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + spec.page).c_str());
  return std::nullopt;
}

bool Application::focus_window_if_open(const std::string& label) {
  AppWindow* window = window_by_label(label);
  if (!window) return false;
  gtk_window_deiconify(window->window);
  gtk_window_present(window->window);
  return true;
}

gboolean Application::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* app = static_cast<Application*>(g_object_get_data(G_OBJECT(widget), "qx-app"));
  auto& window = *static_cast<AppWindow*>(data);
  // A page with unsaved work asks first; only a close it confirms goes through.
  if (window.guard_close && !std::exchange(window.close_confirmed, false)) {
    app->emit_to(window, "close-requested", nullptr);
    return TRUE;
  }
  app->handle_close_request(window);
  return FALSE;
}

void Application::handle_close_request(AppWindow& window) {
  const std::string label = window.label;
  // A window closed before it showed has no place of its own to remember.
  if (!state_->is_forgotten(label) && gtk_widget_get_realized(GTK_WIDGET(window.window))) {
    if (auto measured = measure(window.window)) {
      state_->update(label, *measured);
      state_->sync();
    }
  }
  if (windows_.size() == 1 && label != "connections" && !quitting_) {
    if (auto error = show_connections_window())
      std::cerr << "Failed to show connections window: " << *error << "\n";
  }
  if (label != "settings" && label != "connections") sink_->release_window(label);
}

void Application::on_destroy(GtkWidget* widget, gpointer window) {
  auto* app = static_cast<Application*>(g_object_get_data(G_OBJECT(widget), "qx-app"));
  app->window_destroyed(static_cast<AppWindow*>(window));
}

void Application::window_destroyed(AppWindow* window) {
  auto it = windows_.find(window->label);
  if (it == windows_.end() || it->second.get() != window) return;
  auto owned = std::move(it->second);
  windows_.erase(it);
  for (auto& listener : owned->on_destroyed) listener();
  // The window asked during a quit has closed: on to the next, from a clean main-loop turn.
  if (quitting_ && owned->label == quit_asking_)
    g_idle_add(
        [](gpointer self) {
          auto* app = static_cast<Application*>(self);
          if (app->quitting_) app->ask_next_or_exit();
          return G_SOURCE_REMOVE;
        },
        this);
}

std::optional<std::string> Application::show_connections_window() {
  if (focus_window_if_open("connections")) return std::nullopt;
  return build_window({"connections", "connections.html", 660, 440, 660, 440, std::nullopt});
}

std::optional<std::string> Application::show_settings_window(const std::optional<std::string>& tab) {
  // The tab goes into a script unescaped, so only the known names are let through.
  if (tab && !is_settings_tab(*tab)) return "unknown settings tab: " + *tab;
  if (focus_window_if_open("settings")) {
    if (tab) emit("switch-settings-tab", js_string(*tab));
    return std::nullopt;
  }
  std::string script;
  if (tab) script = "window.__DEFAULT_TAB = '" + *tab + "'";
  // Room for a provider's form beside its list, with eleven models and Save in view.
  return build_window({"settings", "settings.html", 880, 620, 720, 460, script});
}

namespace {

std::optional<std::string> connection_init_script(const ConnectionItem& item, std::string& script) {
  try {
    script = commands::connection_script_for(write_connection_item(item));
  } catch (const std::exception& e) {
    return std::string(commands::kSerializeConnectionFailed) + e.what();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Application::show_backup_window(const ConnectionItem& item) {
  std::string script;
  if (auto error = connection_init_script(item, script)) return error;
  const std::string label = "backup_" + item.cid;
  if (focus_window_if_open(label)) return std::nullopt;
  return build_window({label, "backup.html", 520, 420, 520, 420, script});
}

void Application::new_database_window(const ConnectionItem& item, bool close_connections_window,
                                      bool reopen_if_exists,
                                      std::function<void(std::optional<std::string>)> done) {
  std::string script;
  if (auto error = connection_init_script(item, script)) return done(error);
  const std::string label = item.cid;
  auto build = [this, label, script, close_connections_window, done] {
    if (auto error = build_window({label, "database.html", 900, 600, 780, 420, script})) return done(error);
    if (close_connections_window)
      if (AppWindow* connections = window_by_label("connections"))
        request_close(connections->window, connections->view);
    done(std::nullopt);
  };
  AppWindow* open = window_by_label(label);
  if (!open) return build();
  if (!reopen_if_exists) {
    focus_window_if_open(label);
    return done(std::nullopt);
  }
  // Close the open window and build anew once it is gone, so the new one takes its saved place; the
  // wait is bounded, as a window that never goes would otherwise hang the command for ever.
  struct Wait {
    std::function<void()> build;
    std::function<void(std::optional<std::string>)> done;
    guint timer = 0;
    bool finished = false;
  };
  auto wait = std::make_shared<Wait>(Wait{build, done});
  open->on_destroyed.push_back([wait] {
    if (std::exchange(wait->finished, true)) return;
    if (wait->timer) g_source_remove(wait->timer);
    // Build after the destroy handlers have run, from a clean main-loop turn.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          auto* pending = static_cast<std::shared_ptr<Wait>*>(data);
          (*pending)->build();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Wait>(wait),
        [](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
  });
  wait->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kReopenWaitMs,
      [](gpointer data) {
        auto& pending = *static_cast<std::shared_ptr<Wait>*>(data);
        pending->timer = 0;
        if (!std::exchange(pending->finished, true))
          pending->done("the open window of this connection did not close in time");
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Wait>(wait),
      [](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
  request_close(open->window, open->view);
}

// ---- theme, geometry, events ----

namespace {

void read_gtk_look(GtkSettings* settings, DesktopLook& look) {
  gchar* name = nullptr;
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &dark, nullptr);
  look.theme_name = name ? name : "";
  look.prefer_dark = dark;
  g_free(name);
}

}  // namespace

void Application::watch_desktop_look() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  read_gtk_look(settings, desktop_);
  if (!gtk_theme_env_.empty()) desktop_.theme_name = theme_name_of_env(gtk_theme_env_);
  // The desktop changes these settings when its theme changes (XSettings); changes the theme makes are not
  // its.
  auto changed = +[](GtkSettings* settings, GParamSpec*, gpointer self) {
    auto& app = *static_cast<Application*>(self);
    if (app.applying_theme_) return;
    read_gtk_look(settings, app.desktop_);
    app.apply_theme(app.theme_);
  };
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), this);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), this);
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
    portal_ = std::make_unique<PortalColorScheme>(bus, [this](std::optional<bool> dark) {
      desktop_.portal_dark = dark;
      apply_theme(theme_);
    });
}

void Application::apply_theme(Theme theme) {
  theme_ = theme;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const AppliedLook look = look_for(theme, desktop_);
  applying_theme_ = true;
  gchar* current = nullptr;
  g_object_get(settings, "gtk-theme-name", &current, nullptr);
  // Setting the same name again would reload the theme's style sheets for nothing.
  if (!look.theme_name.empty() && look.theme_name != (current ? current : ""))
    g_object_set(settings, "gtk-theme-name", look.theme_name.c_str(), nullptr);
  g_free(current);
  g_object_set(settings, "gtk-application-prefer-dark-theme", look.prefer_dark ? TRUE : FALSE, nullptr);
  applying_theme_ = false;
}

Theme Application::get_theme() {
  return read_theme_file(folder_);
}

std::optional<std::string> Application::set_theme(Theme theme) {
  apply_theme(theme);
  return shell::write_theme_file(folder_, theme);
}

void Application::forget_window_state(const std::string& label) {
  state_->forget(label);
}

void Application::emit(const std::string& event, const std::string& payload_json) {
  emit_value(event, nlohmann::json::parse(payload_json, nullptr, false));
}

void Application::emit_value(const std::string& event, nlohmann::json payload) {
  if (!g_main_context_is_owner(g_main_context_default()))
    return main_thread_.post(
        [this, event, payload = std::move(payload)]() mutable { emit_value(event, std::move(payload)); });
  for (AppWindow* window : windows()) emit_to(*window, event, payload);
}

void Application::emit_to(AppWindow& window, const std::string& event, const nlohmann::json& payload) {
  const std::string script = "window.__QX_EVENT__ && window.__QX_EVENT__(" + js_string(event) + ", " +
                             (payload.is_discarded() ? std::string("null") : payload.dump()) + ");";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void Application::set_zoom(double factor) {
  zoom_ = factor;
  for (AppWindow* window : windows()) webkit_web_view_set_zoom_level(window->view, factor);
}

bool is_settings_tab(std::string_view tab) {
  for (std::string_view name : {"general", "editor", "table", "providers", "agents", "keyboard-shortcuts"})
    if (tab == name) return true;
  return false;
}

}  // namespace qx::shell
