#pragma once
// What "auto", "light" and "dark" mean on a Linux desktop. The web views take their light or dark scheme from
// GTK's settings (a dark theme name, or the prefer-dark flag), which the desktop also sets, so the shell
// keeps the desktop's own look apart and derives the settings it applies from it.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/theme.h"

namespace qx::shell {

struct DesktopLook {
  std::string theme_name;           // GTK's theme name as the desktop set it (or GTK_THEME, moved into it)
  bool prefer_dark = false;         // GTK's gtk-application-prefer-dark-theme as the desktop set it
  std::optional<bool> portal_dark;  // the settings portal's color-scheme; none without a preference or portal
};

// The GTK settings that give the application its appearance.
struct AppliedLook {
  std::string theme_name;
  bool prefer_dark = false;
  bool operator==(const AppliedLook&) const = default;
};

bool is_dark(const DesktopLook& desktop);
AppliedLook look_for(Theme theme, const DesktopLook& desktop);
// GTK_THEME's "name:variant" as a theme name GTK's settings take ("Adwaita:dark" is "Adwaita-dark").
std::string theme_name_of_env(const std::string& gtk_theme);

// The settings portal's color-scheme (org.freedesktop.appearance), read once and then followed: `changed`
// gets true for dark, false for light and nothing for no preference. Without a portal it is never called.
class PortalColorScheme {
 public:
  PortalColorScheme(GDBusConnection* bus, std::function<void(std::optional<bool>)> changed);
  ~PortalColorScheme();
  PortalColorScheme(const PortalColorScheme&) = delete;
  PortalColorScheme& operator=(const PortalColorScheme&) = delete;

 private:
  static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer);
  void deliver(GVariant* value);

  GDBusConnection* bus_;
  GCancellable* cancel_;
  guint subscription_ = 0;
  std::function<void(std::optional<bool>)> changed_;
};

}  // namespace qx::shell
