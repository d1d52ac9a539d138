#pragma once

#include <gtk/gtk.h>

#include <string>

namespace qx::shell {

// Windows have one title row, drawn by their page: the window manager's frame and the menu bar are
// replaced by client-side decoration without a title bar, and the application menu and window buttons
// are native buttons laid over the page's title row. The page keeps their room free through the CSS
// variables of `title_bar_style_sheet` and makes the rest of the row drag the window.

// Height of the title row the page draws (what `get_macos_titlebar_height` answers).
inline constexpr int kTitleRowHeight = 38;

// Hides the frame's title bar and puts `view` under the menu button and the window buttons; windows
// that cannot be minimised or maximised (settings) get the close button alone.
void install_title_bar(GtkApplication* app, GtkWindow* window, GtkWidget* view, bool resizable_controls);

// `--qx-titlebar-start` and `--qx-titlebar-end`: the widths the buttons take at the row's two ends.
std::string title_bar_style_sheet(bool resizable_controls);

// Opens the application menu of `window` (F10).
void open_app_menu(GtkWindow* window);

// Moves the window with the pointer, from a press on the page's title row.
void begin_window_drag(GtkWindow* window);

}  // namespace qx::shell
