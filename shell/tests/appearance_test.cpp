/*
 * Checks how the chosen theme and the desktop's look combine into the applied look, then how the
 * portal's color scheme reaches a callback. The portal tests run on a bus of their own: PrivateBus
 * starts it, connect opens separate connections, FakePortal serves the settings object on one, and
 * PortalColorScheme watches from another. Replies and signals are handled on the default main
 * context, so nothing moves unless spin iterates it. Watcher and portal must go before their
 * connections, and the connections before the bus.
 */
#include "shell/appearance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::shell {
namespace {

TEST(Appearance, LightIsLightOnADarkDesktopAndAutoFollowsTheDesktop) {
  struct Case {
    Theme theme;
    DesktopLook desktop;
    AppliedLook want;
  };
  // A desktop is its GTK theme name, its prefer-dark flag and the portal's answer, where {} means
  // no answer. Light on "Adwaita-dark" drops the ending and gives "Adwaita" with false, while Auto
  // without an answer passes name and flag through unchanged.
  const std::vector<Case> cases = {
      {Theme::Light, {"Adwaita-dark", false, {}}, {"Adwaita", false}},
      {Theme::Light, {"Yaru", true, {}}, {"Yaru", false}},
      {Theme::Light, {"Adwaita", false, true}, {"Adwaita", false}},
      {Theme::Dark, {"Adwaita", false, false}, {"Adwaita", true}},
      {Theme::Auto, {"Arc-Dark", false, {}}, {"Arc-Dark", false}},
      {Theme::Auto, {"Adwaita", true, {}}, {"Adwaita", true}},
      // The portal's answer wins over the GTK theme the desktop left behind.
      {Theme::Auto, {"Adwaita", false, true}, {"Adwaita", true}},
      {Theme::Auto, {"Adwaita-dark", true, false}, {"Adwaita", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(look_for(c.theme, c.desktop), c.want) << theme_name(c.theme) << " on " << c.desktop.theme_name;
  }
  // Without a portal answer the "-Dark" ending is enough to count as dark; an explicit false from
  // the portal overrides the name.
  EXPECT_TRUE(is_dark({"Arc-Dark", false, {}}));
  EXPECT_FALSE(is_dark({"Arc-Dark", false, false}));
  // The part after the colon is a variant: "dark" becomes a "-dark" ending, "light" is dropped,
  // and a name without a colon stays as it is.
  EXPECT_EQ(theme_name_of_env("Adwaita:dark"), "Adwaita-dark");
  EXPECT_EQ(theme_name_of_env("Adwaita:light"), "Adwaita");
  EXPECT_EQ(theme_name_of_env("HighContrast"), "HighContrast");
}

// A settings portal on a private session bus: answers Read with `scheme` and can announce a change.
class FakePortal {
 public:
  // The connection is kept without taking a reference, so it must outlive this object.
  explicit FakePortal(GDBusConnection* bus) : bus_(bus) {
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* call, gpointer self) {
          auto* portal = static_cast<FakePortal*>(self);
          // The "v" format boxes its argument once more, so Read answers with a variant inside a
          // variant around the number. The signal in announce carries one layer only, and the
          // watcher has to cope with both.
          g_dbus_method_invocation_return_value(
              call, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(portal->scheme))));
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so a client that sees the name owned
    // also finds the object behind it.
    id_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info_->interfaces[0],
                                            &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~FakePortal() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, id_);
    g_dbus_node_info_unref(info_);
  }
  // The field changes before the signal goes out, so a Read made in response to the signal gets
  // the new value too.
  void announce(guint32 value) {
    scheme = value;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(value)),
        nullptr);
  }
  // The value the first Read returns. The test below expects 1 to arrive as dark, 2 as light and 0
  // as no preference.
  guint32 scheme = 1;

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* info_;
  guint id_ = 0;
  guint owner_ = 0;
};

// A private bus for one test. GTestDBus points DBUS_SESSION_BUS_ADDRESS at it and clears it afterwards; the
// session bus the other tests of this program may use is given back.
class PrivateBus {
 public:
  // The old address is copied here because g_test_dbus_up overwrites the variable. An unset
  // variable is kept as an empty string, and the destructor then leaves it cleared.
  PrivateBus() : saved_(g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "") {
    g_test_dbus_up(dbus);
  }
  ~PrivateBus() {
    g_test_dbus_down(dbus);
    g_object_unref(dbus);
    if (!saved_.empty()) g_setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), TRUE);
  }
  GTestDBus* dbus = g_test_dbus_new(G_TEST_DBUS_NONE);

 private:
  std::string saved_;
};

// A connection of its own to the private bus.
GDBusConnection* connect(GTestDBus* dbus) {
  // g_bus_get would hand out one shared connection; this makes a new one on each call, which the
  // caller must unref. The message bus flag makes it register with the bus and get a unique name.
  // Errors are dropped, so a failure shows only as null.
  return g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(dbus),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Runs the default main context until `done` or a generous bound.
template <class Done>
void spin(Done done) {
  // The bound is ten seconds. Iterations do not block, so `done` is polled continuously, and
  // running out of time returns silently: the caller's own expectations have to notice it.
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

TEST(Appearance, FollowsTheSettingsPortalsColorScheme) {
  PrivateBus bus;
  GTestDBus* dbus = bus.dbus;
  GDBusConnection* server = connect(dbus);
  GDBusConnection* client = connect(dbus);
  ASSERT_TRUE(server && client);
  {
    // The inner scope ends the watcher and the portal while both connections are still alive.
    // `seen` is declared before the watcher because the callback writes to it.
    FakePortal portal(server);
    std::vector<std::optional<bool>> seen;
    // Wait until the name is owned, or the first read would find no portal.
    spin([&] {
      // The bus itself answers this call, so waiting for it synchronously does not depend on the
      // main context being iterated.
      GVariant* r = g_dbus_connection_call_sync(client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      gboolean owned = FALSE;
      // A failed call leaves `owned` false, and spin simply asks again.
      if (r) g_variant_get(r, "(b)", &owned), g_variant_unref(r);
      return owned;
    });
    PortalColorScheme watch(client, [&](std::optional<bool> dark) { seen.push_back(dark); });
    spin([&] { return seen.size() == 1; });
    // Each value is awaited before the next is announced. Otherwise the first Read could already
    // return 2 and the expected sequence of true, false, nullopt would not be certain.
    portal.announce(2);
    spin([&] { return seen.size() == 2; });
    portal.announce(0);
    spin([&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false, std::nullopt}));
  }
  g_object_unref(client);
  g_object_unref(server);
}

TEST(Appearance, WithoutAPortalNothingIsReported) {
  PrivateBus bus;
  GTestDBus* dbus = bus.dbus;
  GDBusConnection* client = connect(dbus);
  int calls = 0;
  bool done = false;
  {
    PortalColorScheme watch(client, [&](std::optional<bool>) { ++calls; });
    // The bus refuses a call to a name nobody owns at once and in order: once a second such call has been
    // answered, the watcher's read has been too.
    g_dbus_connection_call(
        client, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer flag) {
          // An error is the expected outcome here. The finish call still has to be made to collect
          // it, and whichever of the two results arrives is released.
          GError* error = nullptr;
          if (GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error))
            g_variant_unref(v);
          if (error) g_error_free(error);
          *static_cast<bool*>(flag) = true;
        },
        &done);
    spin([&] { return done; });
    // Without this check a time-out would let the zero count below pass although the watcher's
    // read might still be pending.
    EXPECT_TRUE(done);
  }
  EXPECT_EQ(calls, 0);
  g_object_unref(client);
}

}  // namespace
}  // namespace qx::shell
