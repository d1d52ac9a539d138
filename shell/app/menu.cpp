/*
 * Builds the menu bar and the actions behind it. install_menu registers the entries of kActions
 * with the GTK application, binds keys to some of them and sets the English bar; set_menu_texts
 * later swaps in a bar with other labels. Menu items and actions are tied together only by name,
 * "app." plus the name in kActions, so a name has to be changed in both places. Window actions
 * work on the active window at the moment they run and do nothing when there is none.
 */
#include "shell/app/menu.h"

#include <array>
#include <string>

#include "shell/app/app_icon.h"
#include "shell/app/application.h"
#include "shell/app/title_bar.h"
#include "shell/config.h"

namespace qx::shell {
namespace {

Application& app_of(gpointer data) {
  return *static_cast<Application*>(data);
}

// Null when no window is active, and also when window_for_gtk finds no application window for the
// active one, so callers must test the result.
AppWindow* focused(Application& app) {
  GtkWindow* active = gtk_application_get_active_window(app.gtk());
  return active ? app.window_for_gtk(active) : nullptr;
}

void edit(Application& app, const char* command) {
  if (AppWindow* window = focused(app)) webkit_web_view_execute_editing_command(window->view, command);
}

// run is a plain function pointer, so the lambdas in the table cannot capture and get the
// application as an argument.
struct Action {
  const char* name;
  void (*run)(Application&);
};

const std::array<Action, 13> kActions{{
    {"about",
     [](Application& app) {
       GdkPixbuf* logo = app_icon(128);
       gtk_show_about_dialog(gtk_application_get_active_window(app.gtk()), "program-name",
                             std::string(kProductName).c_str(), "version", std::string(kVersion).c_str(),
                             "logo", logo, nullptr);
       if (logo) g_object_unref(logo);
     }},
    {"settings",
     [](Application& app) {
       // Started on its own turn of the main loop; its result is dropped.
       g_idle_add(
           [](gpointer data) {
             app_of(data).show_settings_window(std::nullopt);
             return G_SOURCE_REMOVE;
           },
           &app);
     }},
    {"quit", [](Application& app) { app.request_exit(); }},
    {"undo", [](Application& app) { edit(app, WEBKIT_EDITING_COMMAND_UNDO); }},
    {"redo", [](Application& app) { edit(app, WEBKIT_EDITING_COMMAND_REDO); }},
    {"cut", [](Application& app) { edit(app, WEBKIT_EDITING_COMMAND_CUT); }},
    {"copy", [](Application& app) { edit(app, WEBKIT_EDITING_COMMAND_COPY); }},
    {"paste", [](Application& app) { edit(app, WEBKIT_EDITING_COMMAND_PASTE); }},
    {"select-all", [](Application& app) { edit(app, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
    {"fullscreen",
     [](Application& app) {
       if (AppWindow* window = focused(app)) {
         // The GdkWindow is null until the widget is realized; that counts as not fullscreen, so
         // the action then asks for fullscreen.
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window));
         const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
         full ? gtk_window_unfullscreen(window->window) : gtk_window_fullscreen(window->window);
       }
     }},
    {"minimize",
     [](Application& app) {
       if (AppWindow* window = focused(app)) gtk_window_iconify(window->window);
     }},
    {"menu",
     [](Application& app) {
       if (AppWindow* window = focused(app)) open_app_menu(window->window);
     }},
    {"maximize",
     [](Application& app) {
       if (AppWindow* window = focused(app))
         gtk_window_is_maximized(window->window) ? gtk_window_unmaximize(window->window)
                                                 : gtk_window_maximize(window->window);
     }},
}};

// An empty {} in a list sets both pointers to null and so makes a section break.
struct Entry {
  const char* text;    // key of the label in MenuTexts
  const char* action;  // nullptr: a section break
};

// Also the list of keys that text_of can fall back on. These are label keys, not action names: the
// label "selectAll" belongs to the action "select-all".
const MenuTexts kEnglish{{"about", "About"},      {"settings", "Settings"},
                         {"quit", "Quit"},        {"edit", "Edit"},
                         {"undo", "Undo"},        {"redo", "Redo"},
                         {"cut", "Cut"},          {"copy", "Copy"},
                         {"paste", "Paste"},      {"selectAll", "Select All"},
                         {"view", "View"},        {"fullscreen", "Full Screen"},
                         {"window", "Window"},    {"minimize", "Minimize"},
                         {"maximize", "Maximize"}};

// An empty translation counts as missing, so {"cut", ""} gives "Cut". at throws for a key that
// kEnglish lacks, so a new menu entry needs its English text there as well.
std::string text_of(const MenuTexts& texts, const char* key) {
  auto it = texts.find(key);
  return it != texts.end() && !it->second.empty() ? it->second : kEnglish.at(key);
}

// Entries collect in a section, and a break closes it and starts the next. About, break, Settings,
// break, Quit gives three sections, the last one appended after the loop. The caller owns the
// returned menu.
GMenu* submenu(const MenuTexts& texts, std::initializer_list<Entry> entries) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  for (const Entry& e : entries) {
    if (!e.action) {
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
      continue;
    }
    g_menu_append(section, text_of(texts, e.text).c_str(), (std::string("app.") + e.action).c_str());
  }
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
  return menu;
}

}  // namespace

void install_menu(Application& app) {
  for (const Action& action : kActions) {
    GSimpleAction* simple = g_simple_action_new(action.name, nullptr);
    // The callback is a plain function shared by the actions, so it finds what to run by the name
    // of the action that fired. The comparison goes through string_view to compare characters, not
    // pointers.
    g_signal_connect(simple, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                       const char* name = g_action_get_name(G_ACTION(self));
                       for (const Action& a : kActions)
                         if (std::string_view(a.name) == name) a.run(app_of(data));
                     }),
                     &app);
    g_action_map_add_action(G_ACTION_MAP(app.gtk()), G_ACTION(simple));
    // The action map holds its own reference, so this drops only the local one.
    g_object_unref(simple);
  }
  // F10 opens the menu, which sits behind a button of the title row.
  const std::array<std::pair<const char*, const char*>, 5> accels{{{"app.settings", "<Control>comma"},
                                                                   {"app.quit", "<Control>q"},
                                                                   {"app.fullscreen", "F11"},
                                                                   {"app.minimize", "<Control>m"},
                                                                   {"app.menu", "F10"}}};
  for (const auto& [action, accel] : accels) {
    // GTK expects a null-terminated list of keys for each action and replaces the earlier list
    // with it.
    const char* keys[] = {accel, nullptr};
    gtk_application_set_accels_for_action(app.gtk(), action, keys);
  }
  set_menu_texts(app, kEnglish);
}

GMenu* menu_bar_model(const MenuTexts& t) {
  // Edit keys are left to the focused web view, which handles them itself; the items act on it too.
  GMenu* bar = g_menu_new();
  // The product name is used as it stands, while the other titles go through text_of. Each submenu
  // call returns a new reference, which the loop below releases once the bar holds its own.
  const std::array<std::pair<std::string, GMenu*>, 4> menus{{
      {std::string(kProductName),
       submenu(t, {{"about", "about"}, {}, {"settings", "settings"}, {}, {"quit", "quit"}})},
      {text_of(t, "edit"), submenu(t, {{"undo", "undo"},
                                       {"redo", "redo"},
                                       {},
                                       {"cut", "cut"},
                                       {"copy", "copy"},
                                       {"paste", "paste"},
                                       {"selectAll", "select-all"}})},
      {text_of(t, "view"), submenu(t, {{"fullscreen", "fullscreen"}})},
      {text_of(t, "window"), submenu(t, {{"minimize", "minimize"}, {"maximize", "maximize"}})},
  }};
  for (const auto& [title, menu] : menus) {
    g_menu_append_submenu(bar, title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  return bar;
}

// The whole bar is rebuilt, because a GMenu item keeps the label it was added with. The
// application takes its own reference to the model.
void set_menu_texts(Application& app, const MenuTexts& texts) {
  GMenu* bar = menu_bar_model(texts);
  gtk_application_set_menubar(app.gtk(), G_MENU_MODEL(bar));
  g_object_unref(bar);
}

}  // namespace qx::shell
