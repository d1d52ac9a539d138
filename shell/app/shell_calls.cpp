/*
 * Answers the calls a page makes to the shell itself, each picked by name and given JSON
 * arguments. handle_shell_call checks the arguments, does quick window work on the spot and
 * replies null. Dialogs, menus and clipboard reads take the reply along and answer from a later
 * callback; files and updates answer from a detached thread. Dialog answers fill the window's
 * picked sets, which path_was_picked consults before a file is read or written.
 */
#include "shell/app/shell_calls.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "json/nesting.h"
#include "shell/app/application.h"
#include "shell/app/menu.h"
#include "shell/app/popup_menu.h"
#include "shell/app/reply_handoff.h"
#include "shell/app/title_bar.h"
#include "shell/config.h"
#include "shell/paths.h"
#include "shell/text.h"
#include "shell/updater/update_error.h"
#include "shell/updater/updater.h"
#include "support/base64.h"
#include "support/utf8.h"

namespace qx::shell {
namespace {

using json = nlohmann::json;
const JsonReply kNull{"null"};

// Throws when the key is absent or holds something other than text; handle_shell_call turns the
// message into the error reply.
std::string required_string(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    throw std::invalid_argument(std::string("missing text `") + key + "`");
  return it->get<std::string>();
}

// ---- dialogs ----

struct DialogState {
  Application* app;
  // Kept instead of a window pointer, since the window may be gone by the time the user answers.
  std::string label;
  bool folders;
  // When set, the page gets an array even for a single pick.
  bool multiple;
  bool save;
  ReplyFn reply;
};

// Entries that are not objects and extensions that are not text are skipped. An entry named Images
// with the extension png becomes a filter of that name with the pattern *.png.
void add_filters(GtkFileChooser* chooser, const json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    for (const auto& ext : f.value("extensions", json::array()))
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the state show_dialog allocated and frees it on return, so this handler can run
  // only once per dialog.
  std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
  // Stays null when the user cancels, also for a dialog that allows several picks.
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> picked;
    for (GSList* f = files; f; f = f->next) {
      picked.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // Picks are recorded before the page sees them, and only for the window that asked.
    if (AppWindow* window = state->app->window_by_label(state->label)) {
      for (const auto& path : picked)
        (state->folders ? window->picked_folders : window->picked_files).insert(path);
    }
    // dump throws on invalid UTF-8, so the page gets a lossy copy while the picked set keeps the
    // path's own bytes.
    if (state->multiple) {
      answer = json::array();
      for (const auto& path : picked) answer.push_back(qx::utf8_lossy(path));
    } else if (!picked.empty()) {
      answer = qx::utf8_lossy(picked.front());
    }
  }
  state->reply(JsonReply{answer.dump()});
  g_object_unref(dialog);
}

void show_dialog(Application& app, AppWindow& window, const json& args, bool save, ReplyFn reply) {
  // A save dialog picks one file, so `directory` and `multiple` are ignored for it.
  const bool folders = !save && args.value("directory", false);
  const bool multiple = !save && args.value("multiple", false);
  const std::string title = args.value("title", std::string(save ? "Save" : "Open"));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), window.window,
                                                             save      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                             : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                       : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (args.contains("default_name") && args["default_name"].is_string())
      gtk_file_chooser_set_current_name(chooser, args["default_name"].get<std::string>().c_str());
  }
  add_filters(chooser, args);
  auto* state = new DialogState{&app, window.label, folders, multiple, save, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- files (off the main thread) ----

void file_call(std::string_view name, const std::string& path, std::string contents, ReplyFn reply) {
  // The thread outlives this call, so it owns its inputs; name in particular is only a view of the
  // caller's text. The reply is given from that thread.
  std::thread([name = std::string(name), path, contents = std::move(contents), reply = std::move(reply)] {
    if (name == "file_write_text") {
      if (auto error = write_file(path, contents)) return reply(ErrorReply{*error});
      return reply(kNull);
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened sets the fail bit without end of file and ends here; an empty
    // file gives an empty text, not an error.
    if (!in && !in.eof()) return reply(ErrorReply{"failed to read " + path});
    // JSON text cannot hold arbitrary bytes, so they travel as base64: the three bytes of "abc"
    // arrive as "YWJj".
    if (name == "file_read_bytes")
      return reply(JsonReply{
          json(qx::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}))
              .dump()});
    if (!qx::is_valid_utf8(bytes))
      return reply(ErrorReply{"failed to read " + path + ": the file is not valid UTF-8"});
    reply(JsonReply{json(bytes).dump()});
  }).detach();
}

// ---- updater ----

std::mutex update_lock;
// Shared by the threads of update_check and update_install under update_lock. A check that finds
// nothing clears it; a check that throws leaves the earlier find in place.
std::optional<Release> found_release;

void update_call(std::string_view name, ReplyFn reply) {
  std::thread([name = std::string(name), reply = std::move(reply)] {
    // An exception leaving the thread's function would end the program, and the catch in
    // handle_shell_call cannot reach this thread, so failures become error replies here.
    try {
      Updater updater(update_settings());
      if (name == "update_check") {
        auto release = updater.check(kVersion);
        std::lock_guard lock(update_lock);
        found_release = release;
        if (!release) return reply(kNull);
        return reply(JsonReply{
            json{{"version", release->version}, {"date", release->pub_date}, {"body", release->notes}}
                .dump()});
      }
      // The install works on a copy, so the lock is not held while it runs.
      std::optional<Release> release;
      {
        std::lock_guard lock(update_lock);
        release = found_release;
      }
      if (!release) return reply(ErrorReply{"no update has been found to install"});
      std::error_code ec;
      const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return reply(ErrorReply{"the running executable cannot be found: " + ec.message()});
      updater.install(*release, self);
      reply(kNull);
    } catch (const std::exception& e) {
      reply(ErrorReply{e.what()});
    }
  }).detach();
}

// Asks the desktop's file manager over the session bus to show the item, and opens the parent
// folder instead when there is no bus, the call fails or no answer comes within 5000 ms. The page
// is not told which of these happened.
void reveal(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  GError* error = nullptr;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* result = bus ? g_dbus_connection_call_sync(
                               bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)
                         : nullptr;
  if (result) {
    g_variant_unref(result);
  } else {
    if (error) g_error_free(error);
    // No file manager on the bus: open the folder that holds the path instead.
    GFile* parent = g_file_get_parent(file);
    if (parent) {
      gchar* folder = g_file_get_uri(parent);
      launch_default_for_uri(folder);
      g_free(folder);
      g_object_unref(parent);
    }
  }
  if (bus) g_object_unref(bus);
  g_free(uri);
  g_object_unref(file);
}

bool allowed_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (url.size() > scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0)
      return true;
  return false;
}

}  // namespace

// Paths are compared as text. A picked folder covers just its direct children: with /a/b picked,
// /a/b/c.txt has the parent /a/b and passes, while /a/b/d/c.txt has the parent /a/b/d and does
// not.
bool path_was_picked(const AppWindow& window, const std::string& path) {
  if (window.picked_files.count(path)) return true;
  const auto parent = std::filesystem::path(path).parent_path().string();
  return window.picked_folders.count(parent) > 0;
}

// Branches that answer for themselves or pass the reply on must return from inside; the others
// fall through to the null reply at the end. A branch that did both would answer twice or call a
// moved-from reply.
void handle_shell_call(Application& app, AppWindow& window, std::string_view name,
                       const std::string& args_json, ReplyFn reply) {
  // Empty text counts as no arguments. With exceptions off, malformed text comes back as a
  // discarded value, which the next test refuses.
  json args = json::parse(args_json.empty() ? std::string("{}") : args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return reply(ErrorReply{"the arguments must be a JSON object"});
  // Menus are built by walking their items recursively.
  if (qx::json::nested_deeper_than(args))
    return reply(ErrorReply{"the arguments have " + qx::json::nesting_reason()});
  try {
    if (name == "window_show") {
      gtk_window_present(window.window);
      // The start-up benchmark times the first page shown.
      if (g_getenv("QX_REPORT_SHOWN")) {
        std::printf("shown %s %lld\n", window.label.c_str(), static_cast<long long>(g_get_monotonic_time()));
        std::fflush(stdout);
      }
    } else if (name == "window_set_title") {
      gtk_window_set_title(window.window, required_string(args, "title").c_str());
    } else if (name == "window_close") {
      window.close_confirmed = true;
      request_close(window.window, window.view);
    } else if (name == "set_menu_texts") {
      const json given = args.value("texts", json::object());
      if (!given.is_object()) return reply(ErrorReply{"`texts` must be an object of menu texts"});
      MenuTexts texts;
      for (const auto& [key, value] : given.items())
        if (value.is_string()) texts[key] = value.get<std::string>();
      set_menu_texts(app, texts);
    } else if (name == "window_guard_close") {
      window.guard_close = args.value("guard", false);
    } else if (name == "window_modal") {
      window.modal = args.value("modal", false);
    } else if (name == "window_close_declined") {
      app.close_declined(window);
    } else if (name == "window_minimize") {
      gtk_window_iconify(window.window);
    } else if (name == "window_toggle_maximize") {
      if (gtk_window_is_maximized(window.window))
        gtk_window_unmaximize(window.window);
      else
        gtk_window_maximize(window.window);
    } else if (name == "window_start_dragging") {
      begin_window_drag(window.window);
    } else if (name == "set_zoom") {
      const auto factor = args.value("factor", 0.0);
      // A missing factor becomes 0.0 and is refused like any value out of range; 0.25 and 5
      // themselves are accepted.
      if (!(factor >= 0.25 && factor <= 5.0))
        return reply(ErrorReply{"the zoom factor must lie between 0.25 and 5"});
      app.set_zoom(factor);
    } else if (name == "menu_popup") {
      return popup_menu(window, args.value("items", json::array()), args.value("anchor", json()),
                        std::move(reply));
    } else if (name == "dialog_open" || name == "dialog_save") {
      return show_dialog(app, window, args, name == "dialog_save", std::move(reply));
    } else if (name == "file_read_text" || name == "file_read_bytes" || name == "file_write_text") {
      const auto path = required_string(args, "path");
      if (!path_was_picked(window, path))
        return reply(ErrorReply{"forbidden path: " + path + " (only files picked in a dialog can be used)"});
      return file_call(name, path, name == "file_write_text" ? required_string(args, "contents") : "",
                       std::move(reply));
    } else if (name == "clipboard_write_text") {
      const auto text = required_string(args, "text");
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                             static_cast<gint>(text.size()));
    } else if (name == "clipboard_read_text") {
      // GTK's callback is a plain function with one data pointer, so the reply moves to the heap
      // and the callback frees it.
      auto* pending = new ReplyFn(std::move(reply));
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            // GTK passes null when the clipboard holds no text; the page then gets an empty text.
            std::unique_ptr<ReplyFn> done(static_cast<ReplyFn*>(data));
            (*done)(JsonReply{json(text ? qx::utf8_lossy(text) : std::string()).dump()});
          },
          pending);
      return;
    } else if (name == "open_url") {
      const auto url = required_string(args, "url");
      if (!allowed_url(url)) return reply(ErrorReply{"Not allowed to open url " + url});
      launch_default_for_uri(url.c_str());
    } else if (name == "open_path") {
      return reply(ErrorReply{"Not allowed to open path " + required_string(args, "path")});
    } else if (name == "reveal_path") {
      const auto path = required_string(args, "path");
      if (!g_path_is_absolute(path.c_str())) return reply(ErrorReply{"the path must be absolute: " + path});
      reveal(path);
    } else if (name == "home_dir") {
      return reply(JsonReply{json(qx::utf8_lossy(g_get_home_dir())).dump()});
    } else if (name == "app_version") {
      return reply(JsonReply{json(std::string(kVersion)).dump()});
    } else if (name == "restart") {
      // The reply goes out first; the restart waits until the main loop is idle, after this call
      // has returned. G_SOURCE_REMOVE makes it run once.
      reply(kNull);
      g_idle_add(
          [](gpointer data) {
            static_cast<Application*>(data)->request_restart();
            return G_SOURCE_REMOVE;
          },
          &app);
      return;
    } else if (name == "update_check" || name == "update_install") {
      return update_call(name, std::move(reply));
    } else {
      return reply(ErrorReply{"unknown shell call: " + std::string(name)});
    }
  } catch (const std::exception& e) {
    // Reached when required_string throws and when an argument has the wrong type: a `guard` of
    // "yes" throws when read as a bool.
    return reply(ErrorReply{e.what()});
  }
  reply(kNull);
}

}  // namespace qx::shell
