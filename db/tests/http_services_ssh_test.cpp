// An rqlite connection through the real sshd of the test run: every HTTP connection of its client is a
// direct channel to the server's host and port as the SSH server sees them.
#include <gtest/gtest.h>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/testing/error_text.h"
#include "proxy/testing/ssh_fixture.h"
#include "services/testing/sql_services_fake.h"
#include "support/runtime.h"

namespace qx::db {
namespace {

using proxy::testing::env;
using settings::ConnectionConfig;
using settings::ConnectionKind;

class RqliteOverSsh : public proxy::testing::SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    fake.start();
  }
  ConnectionConfig rqlite() {
    settings::RqliteConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(fake.port());
    c.user = "bob";
    c.password = "pw";
    settings::ProxyConfig p;
    p.value = with_key(proxy::testing::read_file(env("QX_SSH_KEY")));
    c.proxy = p;
    return ConnectionConfig::make<ConnectionKind::Rqlite>(c);
  }

  Runtime rt{2, 2};
  services::testing::SqlServicesFake fake{{.basic = std::make_pair(std::string("bob"), std::string("pw"))}};
};

TEST_F(RqliteOverSsh, TestsAndQueriesThroughTheTunnel) {
  EXPECT_TRUE(rt.block_on(database_test(rt, rqlite()))->starts_with("rqlite: v8.36.1, SQLite: v3."));
  auto c = rt.block_on(database_connect(rt, rqlite()));
  rt.block_on(database_execute(c, "CREATE TABLE t(a INTEGER)"));
  rt.block_on(database_transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"}));
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT sum(a) FROM t")), (RowList{{SqlValue(std::int64_t{3})}}));
  EXPECT_EQ(fake.seen().size(), 5u);
}

}  // namespace
}  // namespace qx::db
