/*
 * Builds the chrome of a window whose page draws its own title row: the page's view fills the
 * window, and native GTK buttons float over the row's two ends. install_title_bar assembles this
 * once per window and leaves the menu button's pointer on the window, where open_app_menu later
 * finds it. The style sheet computes the widths to keep free from the same constants that size and
 * place the buttons, so a change to one of them moves both sides together.
 */
#include "shell/app/title_bar.h"

namespace qx::shell {
namespace {

constexpr int kButton = 30;  // square buttons, centred in the row
constexpr int kGap = 2;
constexpr int kEdge = 6;

GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_size_request(button, kButton, kButton);
  gtk_widget_set_can_focus(button, FALSE);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), "titlebutton");
  return button;
}

// Pins a widget to the top of the overlay at the given side. Top alignment keeps it at its own
// height instead of stretching down over the page. With a 38 pixel row and 30 pixel buttons the
// top margin is (38 - 30) / 2 = 4.
void place(GtkWidget* widget, GtkAlign side) {
  gtk_widget_set_halign(widget, side);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  const int vertical = (kTitleRowHeight - kButton) / 2;
  gtk_widget_set_margin_top(widget, vertical);
  gtk_widget_set_margin_start(widget, kEdge);
  gtk_widget_set_margin_end(widget, kEdge);
}

using WindowAction = void (*)(GtkWindow*);

// The click handler has one user pointer, which carries the window, so the action travels as
// object data on the button. It is a plain function pointer, so a lambda passed here must capture
// nothing.
void connect_action(GtkWidget* button, GtkWindow* window, WindowAction action) {
  g_object_set_data(G_OBJECT(button), "qx-action", reinterpret_cast<gpointer>(action));
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer data) {
                     auto run =
                         reinterpret_cast<WindowAction>(g_object_get_data(G_OBJECT(self), "qx-action"));
                     run(GTK_WINDOW(data));
                   }),
                   window);
}

// Must match what install_title_bar puts at the end side: three buttons give 2 * 6 + 3 * 30 + 2 *
// 2 = 106 pixels, the close button alone 2 * 6 + 30 = 42.
int end_width(bool resizable_controls) {
  const int buttons = resizable_controls ? 3 : 1;
  return 2 * kEdge + buttons * kButton + (buttons - 1) * kGap;
}

}  // namespace

void install_title_bar(GtkApplication* app, GtkWindow* window, GtkWidget* view, bool resizable_controls) {
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  // An empty, hidden title bar widget turns on client-side decoration (resize edges, shadow) with no
  // title bar of its own; the window manager then draws no frame either.
  gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

  GtkWidget* overlay = gtk_overlay_new();
  // The view is the overlay's main child; the widgets added with gtk_overlay_add_overlay are drawn
  // above it.
  gtk_container_add(GTK_CONTAINER(overlay), view);

  GtkWidget* menu = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(menu),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
  gtk_button_set_relief(GTK_BUTTON(menu), GTK_RELIEF_NONE);
  gtk_widget_set_size_request(menu, kButton, kButton);
  gtk_widget_set_can_focus(menu, FALSE);
  gtk_widget_set_tooltip_text(menu, "Menu (F10)");
  gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(menu), FALSE);
  // The model is looked up once, here, so the application's menu bar has to be set before its
  // windows are built; without one the button gets no menu.
  if (GMenuModel* model = gtk_application_get_menubar(app))
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu), model);
  place(menu, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), menu);
  // The key is shared with open_app_menu. The window data holds a bare pointer without a
  // reference; the widget tree owns the button.
  g_object_set_data(G_OBJECT(window), "qx-menu-button", menu);

  GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kGap);
  if (resizable_controls) {
    GtkWidget* minimize = icon_button("window-minimize-symbolic", "Minimize");
    connect_action(minimize, window, [](GtkWindow* w) { gtk_window_iconify(w); });
    GtkWidget* maximize = icon_button("window-maximize-symbolic", "Maximize");
    connect_action(maximize, window, [](GtkWindow* w) {
      // The state is read at each click, so the button also does the right thing after the window
      // was maximized by other means.
      gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
    });
    gtk_container_add(GTK_CONTAINER(controls), minimize);
    gtk_container_add(GTK_CONTAINER(controls), maximize);
  }
  GtkWidget* close = icon_button("window-close-symbolic", "Close");
  // Asks for closing as a window manager's button would, so a delete-event handler can still
  // refuse.
  connect_action(close, window, [](GtkWindow* w) { gtk_window_close(w); });
  gtk_container_add(GTK_CONTAINER(controls), close);
  place(controls, GTK_ALIGN_END);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);

  // A GtkWindow holds a single child, so the window must arrive here empty. Only the overlay's
  // tree is shown; showing the window itself is left to the caller.
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(overlay);
}

std::string title_bar_style_sheet(bool resizable_controls) {
  const int start = 2 * kEdge + kButton;
  return ":root { --qx-titlebar-start: " + std::to_string(start) +
         "px; --qx-titlebar-end: " + std::to_string(end_width(resizable_controls)) + "px; }";
}

void open_app_menu(GtkWindow* window) {
  auto* menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "qx-menu-button"));
  // Activating the toggle pops the menu up; if it is already open, nothing changes.
  if (menu) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(menu), TRUE);
}

// Hands the move over to the window manager, as button 1 held at the pointer's current root
// position. A display without a seat or pointer makes this a no-op.
void begin_window_drag(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace qx::shell
