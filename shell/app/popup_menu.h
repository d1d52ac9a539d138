#pragma once
// The menus pages pop up (`shell:menu_popup`): built from the page's items, opened at the pointer (or, when a
// key asked for it, at the page's anchor) and answered with the chosen item's id, or null once closed without
// a choice.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/command_sink.h"

namespace qx::shell {

struct AppWindow;

// Keeps the view's latest button or key press. A page asks for its menu after the click or key has been
// handled, when GTK has no current event; the press it came from is the menu's trigger. Without one GTK pops
// up with no time: the grab may fail and the release of the button that opened the menu closes it at once.
void track_menu_triggers(WebKitWebView* view);

// Closes the menus open over the view, answering null. A window closes only once they are: GTK drops the
// request to close a window while a menu attached to it holds the pointer and keyboard.
void close_menus(WebKitWebView* view);

// `anchor` is the page's box {x, y, width, height} in CSS pixels of the view (the focused element): a menu
// whose trigger is a key press (the Menu key, Shift+F10) opens below it, one opened by the pointer at the
// pointer. Anything else there is ignored.
void popup_menu(AppWindow& window, const nlohmann::json& items, const nlohmann::json& anchor, ReplyFn reply);

}  // namespace qx::shell
