#include "shell/app/popup_menu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "shell/app/application.h"

namespace qx::shell {
namespace {

using json = nlohmann::json;
const JsonReply kNull{"null"};
constexpr const char* kTrigger = "qx-menu-trigger";

struct MenuState {
  ReplyFn reply;
  bool answered = false;
};

gboolean remember_trigger(GtkWidget* view, GdkEvent* event, gpointer) {
  g_object_set_data_full(G_OBJECT(view), kTrigger, gdk_event_copy(event),
                         reinterpret_cast<GDestroyNotify>(gdk_event_free));
  return FALSE;  // the page gets the event as before
}

// The press the page's request came from; a press of the pointer made now when no input reached the view
// (a page driven by automation), so GTK still has a device and a time to grab with.
GdkEvent* trigger_for(WebKitWebView* view, GdkWindow* gdk, GdkSeat* seat) {
  if (auto* last = static_cast<GdkEvent*>(g_object_get_data(G_OBJECT(view), kTrigger)))
    return gdk_event_copy(last);
  GdkEvent* made = gdk_event_new(GDK_BUTTON_PRESS);
  made->button.window = GDK_WINDOW(g_object_ref(gdk));
  made->button.time = gtk_get_current_event_time();
  gdk_event_set_device(made, gdk_seat_get_pointer(seat));
  return made;
}

GtkWidget* build_menu(const json& items, ReplyFn reply) {
  GtkWidget* menu = gtk_menu_new();
  auto* state = new MenuState{std::move(reply)};
  g_object_set_data_full(G_OBJECT(menu), "qx-menu", state, [](gpointer data) {
    auto* s = static_cast<MenuState*>(data);
    if (!s->answered) s->reply(kNull);
    delete s;
  });
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    if (item.value("separator", false)) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    const std::string label = item.value("label", std::string());
    GtkWidget* entry = item.contains("checked") ? gtk_check_menu_item_new_with_label(label.c_str())
                                                : gtk_menu_item_new_with_label(label.c_str());
    if (item.contains("checked"))
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.value("checked", false));
    gtk_widget_set_sensitive(entry, item.value("enabled", true));
    g_object_set_data_full(G_OBJECT(entry), "qx-id",
                           g_strdup(item.contains("id") ? item["id"].dump().c_str() : "null"), g_free);
    g_signal_connect(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer menu) {
          auto* s = static_cast<MenuState*>(g_object_get_data(G_OBJECT(menu), "qx-menu"));
          if (!s || s->answered) return;
          s->answered = true;
          s->reply(JsonReply{static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "qx-id"))});
        }),
        menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  // The menu answers null once it closes without a choice; "activate" runs before "deactivate", so a
  // chosen entry is answered first. Destroying it later lets the activation through.
  // Held until then: a window closing meanwhile may destroy it first.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer menu) {
                           gtk_widget_destroy(GTK_WIDGET(menu));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell), g_object_unref);
                   }),
                   nullptr);
  return menu;
}

// The page's anchor in the view's GdkWindow: CSS pixels scaled by the zoom, moved by the view's place in a
// window it shares, and kept inside the view (an element scrolled partly out still anchors where it shows).
std::optional<GdkRectangle> anchor_rect(const json& anchor, WebKitWebView* view) {
  if (!anchor.is_object()) return std::nullopt;
  double box[4];
  const char* keys[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto it = anchor.find(keys[i]);
    if (it == anchor.end() || !it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
    box[i] = it->get<double>();
  }
  if (box[2] < 0 || box[3] < 0) return std::nullopt;
  GtkAllocation at;
  gtk_widget_get_allocation(GTK_WIDGET(view), &at);
  const double zoom = webkit_web_view_get_zoom_level(view);
  const double left = std::clamp(box[0] * zoom, 0.0, double(at.width));
  const double top = std::clamp(box[1] * zoom, 0.0, double(at.height));
  const double right = std::clamp((box[0] + box[2]) * zoom, left, double(at.width));
  const double bottom = std::clamp((box[1] + box[3]) * zoom, top, double(at.height));
  const int dx = gtk_widget_get_has_window(GTK_WIDGET(view)) ? 0 : at.x;
  const int dy = gtk_widget_get_has_window(GTK_WIDGET(view)) ? 0 : at.y;
  return GdkRectangle{dx + int(std::lround(left)), dy + int(std::lround(top)),
                      std::max(1, int(std::lround(right - left))),
                      std::max(1, int(std::lround(bottom - top)))};
}

}  // namespace

void track_menu_triggers(WebKitWebView* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(remember_trigger), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(remember_trigger), nullptr);
}

void close_menus(WebKitWebView* view) {
  GList* menus = g_list_copy(gtk_menu_get_for_attach_widget(GTK_WIDGET(view)));
  for (GList* m = menus; m; m = m->next) gtk_menu_shell_deactivate(GTK_MENU_SHELL(m->data));
  g_list_free(menus);
}

void popup_menu(AppWindow& window, const json& items, const json& anchor, ReplyFn reply) {
  GtkWidget* menu = build_menu(items, std::move(reply));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.view));
  GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
  if (!gdk || !seat) {
    gtk_widget_destroy(menu);
    return;
  }
  // Tied to its view: the menu belongs to the window's screen and goes when the view does.
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window.view), nullptr);
  GdkEvent* trigger = trigger_for(window.view, gdk, seat);
  // A key asked for the menu: the pointer may be anywhere, so it opens below the focused element.
  const auto box = trigger->type == GDK_KEY_PRESS ? anchor_rect(anchor, window.view) : std::nullopt;
  if (box) {
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &*box, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
  } else {
    gint x = 0, y = 0;
    gdk_window_get_device_position(gdk, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  }
  gdk_event_free(trigger);
}

}  // namespace qx::shell
