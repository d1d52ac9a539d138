// The keychain commands against a real Secret Service (the test command runs them inside a D-Bus session
// with an unlocked gnome-keyring).

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/testing/harness.h"
#include "support/uuid.h"

namespace qx::commands {
namespace {

using testing::Harness;

// Each test drives the commands through its own Harness, under a user that exists for that test
// alone; the member initializer runs for every test object, so reading before the first store has
// to fail.
class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run inside dbus-run-session with an unlocked Secret Service (scripts/with-keyring.sh)";
  }
  // A fresh account per test, so reruns never see each other's items.
  std::string user = "test:" + uuid_v4();
  // The extra text is pasted in as it is, so it must bring its own leading comma:
  // `,"password":"first"` gives {"user":"test:…","password":"first"}.
  std::string args(const std::string& extra = "") const { return R"({"user":")" + user + "\"" + extra + "}"; }
};

TEST_F(Keychain, StoreReplaceReadAndDelete) {
  Harness h;
  EXPECT_EQ(h.error("get_password", args()), "No matching entry found in secure storage");
  EXPECT_EQ(h.error("delete_password", args()), "No matching entry found in secure storage");
  EXPECT_EQ(h.ok("set_password", args(R"(,"password":"first")")), "null");
  EXPECT_EQ(h.ok("set_password", args(R"(,"password":"zweites Passwort ✓ \u0000 end")")), "null");
  EXPECT_EQ(h.ok("get_password", args()), R"("zweites Passwort ✓ \u0000 end")");
  EXPECT_EQ(h.ok("delete_password", args()), "null");
  EXPECT_EQ(h.error("get_password", args()), "No matching entry found in secure storage");
}

TEST_F(Keychain, EmptyPasswordIsAPassword) {
  Harness h;
  EXPECT_EQ(h.ok("set_password", args(R"(,"password":"")")), "null");
  EXPECT_EQ(h.ok("get_password", args()), R"("")");
  EXPECT_EQ(h.ok("delete_password", args()), "null");
}

TEST_F(Keychain, RefusedBeforeReachingTheService) {
  Harness h;
  EXPECT_EQ(h.error("set_password", R"({"user":"","password":"x"})"),
            "Attribute user is invalid: cannot be empty");
  EXPECT_EQ(h.error("set_password", args()),
            "invalid args `password` for command `set_password`: command set_password missing required key "
            "password");
  // The refused call above named this same user, so finding no entry shows that it stored nothing.
  EXPECT_EQ(h.error("get_password", args()), "No matching entry found in secure storage");
}

}  // namespace
}  // namespace qx::commands
