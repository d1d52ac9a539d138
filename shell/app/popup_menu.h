#pragma once
// The menus pages pop up (`shell:menu_popup`): built from the page's items, opened at the pointer and
// answered with the chosen item's id, or null once closed without a choice.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/command_sink.h"

namespace qx::shell {

struct AppWindow;

// Keeps the view's latest button or key press. A page asks for its menu after the click or key has been
// handled, when GTK has no current event; the press it came from is the menu's trigger. Without one GTK pops
// up with no time: the grab may fail and the release of the button that opened the menu closes it at once.
void track_menu_triggers(WebKitWebView* view);

void popup_menu(AppWindow& window, const nlohmann::json& items, ReplyFn reply);

}  // namespace qx::shell
