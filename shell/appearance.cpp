/*
 * Works out whether the desktop is dark and which GTK theme name and flag give the application the
 * chosen look. The first half is pure functions over a DesktopLook; the second follows the
 * settings portal over D-Bus and reports its preference through a callback. The initial read and
 * later change signals both end in deliver, which unpacks the value.
 */
#include "shell/appearance.h"

namespace qx::shell {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Each suffix is five characters long, which light_name relies on when it cuts: "Adwaita-dark"
// becomes "Adwaita". The size check keeps a name that is nothing but a suffix from being cut to an
// empty one.
bool ends_with_dark(const std::string& name) {
  return name.size() > 5 && (name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark"));
}

std::string light_name(const std::string& name) {
  return ends_with_dark(name) ? name.substr(0, name.size() - 5) : name;
}

}  // namespace

// A portal preference decides alone, so an explicit light one wins even over a dark theme name.
bool is_dark(const DesktopLook& desktop) {
  if (desktop.portal_dark) return *desktop.portal_dark;
  return desktop.prefer_dark || ends_with_dark(desktop.theme_name);
}

AppliedLook look_for(Theme theme, const DesktopLook& desktop) {
  switch (theme) {
    case Theme::Light:
      // A dark theme name makes the web views dark whatever the flag says: its light sibling is used instead.
      return {light_name(desktop.theme_name), false};
    case Theme::Dark:
      return {desktop.theme_name, true};
    case Theme::Auto:
      break;
  }
  // Without a portal preference Auto hands the desktop's own settings back unchanged. With one,
  // the result is the same as for an explicit Dark or Light.
  if (!desktop.portal_dark) return {desktop.theme_name, desktop.prefer_dark};
  return *desktop.portal_dark ? AppliedLook{desktop.theme_name, true}
                              : AppliedLook{light_name(desktop.theme_name), false};
}

// Only the exact variant "dark" is carried over; another variant is dropped, so "Adwaita:light"
// gives "Adwaita". A name without a colon passes through as is.
std::string theme_name_of_env(const std::string& gtk_theme) {
  const auto colon = gtk_theme.find(':');
  if (colon == std::string::npos) return gtk_theme;
  const std::string variant = gtk_theme.substr(colon + 1);
  return gtk_theme.substr(0, colon) + (variant == "dark" ? "-dark" : "");
}

PortalColorScheme::PortalColorScheme(GDBusConnection* bus, std::function<void(std::optional<bool>)> changed)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), cancel_(g_cancellable_new()), changed_(std::move(changed)) {
  // Subscribing comes before the read, so a change made while the read is under way is not missed.
  // Both callbacks get a bare `this`, which the destructor has to detach.
  subscription_ =
      g_dbus_connection_signal_subscribe(bus_, kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  // Read answers a variant inside a variant on every portal version; ReadOne exists only from version 2.
  g_dbus_connection_call(bus_, kPortal, kPortalPath, kSettings, "Read",
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, cancel_, on_read, this);
}

// Cancelling makes a pending read finish with an error, the path of on_read that leaves `self`
// alone. The subscription is removed while the bus reference is still held.
PortalColorScheme::~PortalColorScheme() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

void PortalColorScheme::on_read(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    // No portal, or this one lacks the key; a cancelled read means `self` is gone.
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  static_cast<PortalColorScheme*>(self)->deliver(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void PortalColorScheme::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self) {
  const gchar* name = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // g_variant_get needs a matching type, so a signal of another shape is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  // The two strings are borrowed from `parameters`; only `value` is a new reference and must be
  // released.
  g_variant_get(parameters, "(&s&sv)", &name, &key, &value);
  // The subscription filters on the namespace alone, so other keys of it arrive here too.
  if (g_strcmp0(name, kNamespace) == 0 && g_strcmp0(key, kKey) == 0)
    static_cast<PortalColorScheme*>(self)->deliver(value);
  g_variant_unref(value);
}

// Peels off variant wrappers until a plain value is left, so the doubly wrapped read reply and the
// signal's value take the same path. The extra reference at the start lets the loop release each
// layer while the caller keeps its own.
void PortalColorScheme::deliver(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    // 0: no preference, 1: prefer dark, 2: prefer light.
    const guint32 scheme = g_variant_get_uint32(inner);
    // Values other than 1 and 2 count as no preference, while a value that is not a uint32 makes
    // no call at all.
    changed_(scheme == 1   ? std::optional<bool>(true)
             : scheme == 2 ? std::optional<bool>(false)
                           : std::nullopt);
  }
  g_variant_unref(inner);
}

}  // namespace qx::shell
