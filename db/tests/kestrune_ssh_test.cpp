// A Kestrune connection through the real sshd of the test run: the SSH server reaches the test server.
#include <gtest/gtest.h>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "kestrune/testing/server/server.h"
#include "proxy/testing/ssh_fixture.h"
#include "result/error.h"
#include "support/runtime.h"

namespace qx::db {
namespace {

using proxy::testing::env;
using settings::ConnectionConfig;
using settings::ConnectionKind;

// Joins the SSH fixture, which supplies the login helpers and the folder, to a test server that
// the tunnel must reach.
class KestruneSsh : public proxy::testing::SshTest {
 protected:
  // A false good_tunnel logs in with a wrong password and leaves the server's settings valid, so a
  // failure can come from the SSH login alone.
  ConnectionConfig config(bool good_tunnel) {
    settings::KestruneConfig c;
    c.host = "127.0.0.1";  // as the SSH server sees it
    c.port = server.port();
    c.path = dir.file("k.db");
    c.password = "pw";
    // The text runs at each connect and the test opens the same file twice, so it must bear a
    // table that already exists.
    c.initial = "CREATE TABLE IF NOT EXISTS t(x)";
    auto ssh = good_tunnel ? with_key(proxy::testing::read_file(env("QX_SSH_KEY")))
                           : with_password(env("QX_SSH_PASSWORD_USER"), "wrong");
    c.proxy = settings::ProxyConfig{ssh};
    return ConnectionConfig::make<ConnectionKind::Kestrune>(c);
  }
  // Static because it is called while the members are being initialised; its password must equal
  // the one in config.
  static kestrune::testing::ServerOptions options() {
    kestrune::testing::ServerOptions o;
    o.password = "pw";
    return o;
  }

  kestrune::testing::TestServer server{options()};
  Runtime rt{2, 2};
};

TEST_F(KestruneSsh, ConnectsTestsAndQueriesThroughTheChannel) {
  auto c = rt.block_on(database_connect(rt, config(true)));
  rt.block_on(database_execute(c, "INSERT INTO t VALUES (42)"));
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT x FROM t")), (RowList{{std::int64_t{42}}}));
  auto version = rt.block_on(database_test(rt, config(true)));
  // An assertion that stops the test, since the next line dereferences the value.
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("SQLite version: ")) << *version;

  // The error is of kind Proxy, not Kestrune.
  EXPECT_EQ(testing::kind_and_text([&] { rt.block_on(database_connect(rt, config(false))); }),
            "Proxy: SSH proxy error: Authenticate failed");
}

}  // namespace
}  // namespace qx::db
