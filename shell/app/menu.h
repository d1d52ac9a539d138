#pragma once
#include <gio/gio.h>

#include <map>
#include <string>

namespace qx::shell {

class Application;

// Texts of the menu bar by key (about, settings, quit, edit, undo, redo, cut, copy, paste, selectAll, view,
// fullscreen, window, minimize, maximize); the pages send them in the chosen language. Missing keys are
// English.
using MenuTexts = std::map<std::string, std::string>;

// The application menu bar: the product menu (About, Settings, Quit), Edit, View and Window.
void install_menu(Application& app);
// The menu bar's model in the given texts (a new reference).
GMenu* menu_bar_model(const MenuTexts& texts);
// Replaces the menu bar's texts; actions and accelerators stay.
void set_menu_texts(Application& app, const MenuTexts& texts);

}  // namespace qx::shell
