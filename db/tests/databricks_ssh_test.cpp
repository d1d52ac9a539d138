// A Databricks connection through the real sshd of the test run: every call's HTTP connection is a direct
// channel to the warehouse's host and port as the SSH server sees them.
#include <gtest/gtest.h>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/testing/error_text.h"
#include "engines/databricks/testing/fake_warehouse.h"
#include "proxy/testing/ssh_fixture.h"
#include "support/runtime.h"

namespace qx::db {
namespace {

using engines::tcli::testing::Call;
using settings::ConnectionConfig;
using settings::ConnectionKind;
using testing::kind_and_text;

class DatabricksOverSsh : public proxy::testing::SshTest {
 protected:
  ConnectionConfig config(bool good) const {
    auto ssh = good ? with_key(proxy::testing::read_file(proxy::testing::env("QX_SSH_KEY")))
                    : with_password(proxy::testing::env("QX_SSH_PASSWORD_USER"), "wrong");
    settings::ProxyConfig tunnel;
    tunnel.value = ssh;
    settings::DatabricksConfig c;
    c.protocol = settings::HttpProtocol::Http;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(fake.port());
    c.http_path = "/sql/1.0/warehouses/w";
    c.auth.value = settings::DatabricksAuth::Token{"dapi-secret"};
    c.proxy = tunnel;
    return ConnectionConfig::make<ConnectionKind::Databricks>(c);
  }

  Runtime rt{2, 2};
  engines::tcli::testing::FakeWarehouse fake;
};

TEST_F(DatabricksOverSsh, StatementsGoThroughTheTunnel) {
  auto c = rt.block_on(database_connect(rt, config(true)));
  rt.block_on(database_execute(c, "SELECT 1"));
  EXPECT_EQ(fake.statements(), std::vector<std::string>{"SELECT 1"});

  const std::string text = kind_and_text([&] { rt.block_on(database_connect(rt, config(false))); });
  EXPECT_TRUE(text.starts_with("Databricks: HTTP error: kind=connect, cause=")) << text;
  EXPECT_EQ(text.find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace qx::db
