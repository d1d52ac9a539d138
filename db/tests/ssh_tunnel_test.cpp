// PostgreSQL over an SSH channel and MariaDB through the forwarding listener, against the real servers and
// sshd of the test run.
#include <gtest/gtest.h>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/mysql/connection.h"
#include "db/result_names.h"
#include "db/store.h"
#include "db/testing/error_text.h"
#include "proxy/testing/inetd_sshd.h"
#include "proxy/testing/ssh_fixture.h"
#include "result/error.h"
#include "support/runtime.h"

namespace qx::db {
namespace {

using proxy::testing::env;
using settings::ConnectionConfig;
using settings::ConnectionKind;

using testing::kind_and_text;

class SshTunnel : public proxy::testing::SshTest {
 protected:
  static settings::ProxyConfig tunnel(bool good = true) {
    auto ssh = with_key(proxy::testing::read_file(env("QX_SSH_KEY")));
    if (!good) ssh = with_password(env("QX_SSH_PASSWORD_USER"), "wrong");
    settings::ProxyConfig p;
    p.value = ssh;
    return p;
  }
  static ConnectionConfig postgres(bool good = true) {
    settings::PostgresConfig record;
    record.host = "127.0.0.1";  // as the SSH server sees it
    record.port = static_cast<std::uint16_t>(std::stoi(env("QX_PG_PORT")));
    record.user = env("QX_PG_USER");
    record.database = "postgres";
    record.proxy = tunnel(good);
    return ConnectionConfig::make<ConnectionKind::PostgreSQL>(record);
  }
  static settings::MySqlConfig mariadb(bool good = true) {
    settings::MySqlConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(std::stoi(env("QX_MARIADB_PORT")));
    c.user = env("QX_MARIADB_USER");
    c.password = env("QX_MARIADB_PASSWORD");
    c.proxy = tunnel(good);
    return c;
  }
  Runtime rt{2, 2};
};

TEST_F(SshTunnel, PostgresRunsOverTheChannel) {
  auto c = rt.block_on(database_connect(rt, postgres()));
  // The server sees a TCP client on its own machine: the SSH server.
  auto rows = rt.block_on(
      database_select(c, "SELECT host(inet_client_addr()), count(*)::int4 FROM generate_series(1, 50000)"));
  EXPECT_EQ(rows, (RowList{{std::string("127.0.0.1"), std::int32_t{50000}}}));
  auto version = rt.block_on(database_test(rt, postgres()));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("PostgreSQL 15")) << *version;
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_connect(rt, postgres(false))); }),
            "Postgres: SSH proxy error: Authenticate failed");
  auto log = proxy::testing::read_file(env("QX_SSH_LOG"));
  EXPECT_EQ(log.find("wrong"), std::string::npos);
}

TEST_F(SshTunnel, MariaDbGoesThroughTheForwarderAndHealsThroughIt) {
  auto c = rt.block_on(mysql_open(rt, mariadb(), false));
  ASSERT_TRUE(c->tunnel);
  EXPECT_EQ(c->conn.options->host, "127.0.0.1");
  EXPECT_NE(c->conn.options->port, mariadb().port);
  auto select = [&](std::string sql) { return rt.block_on(MySqlAdapter::select(c, std::move(sql))); };
  auto id = select("SELECT CAST(CONNECTION_ID() AS CHAR)").at(0).at(0);

  auto admin = rt.block_on(mysql_open(
      rt,
      [] {
        auto direct = mariadb();
        direct.proxy.reset();
        return direct;
      }(),
      false));
  rt.block_on(MySqlAdapter::execute(admin, "KILL " + std::get<std::string>(id.v)));
  std::string error = testing::error_text(rt, MySqlAdapter::query(c, "SELECT 1"));
  EXPECT_TRUE(error.rfind("Input/output error: ", 0) == 0 || error.find("ERROR 1927") != std::string::npos)
      << error;
  EXPECT_NE(select("SELECT CAST(CONNECTION_ID() AS CHAR)").at(0).at(0), id);  // a new session, same tunnel

  auto version = rt.block_on(database_test(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(mariadb())));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("v")) << *version;
  EXPECT_EQ(kind_and_text([&] { rt.block_on(mysql_open(rt, mariadb(false), false)); }),
            "Proxy: SSH proxy error: Authenticate failed");
}

// Each connect/close and each test through a tunnel ends its SSH sessions: counted on an sshd of the test's
// own, whose sessions are its child processes, and back to none after every round.
TEST_F(SshTunnel, SessionsEndWithTheirConnections) {
  auto sshd =
      proxy::testing::known_inetd_sshd(dir.path() / "sshd", dir.path() / "home" / ".ssh" / "known_hosts");
  const ConnectionConfig pg = proxy::testing::through_port(postgres(), sshd->port());
  const ConnectionConfig maria =
      proxy::testing::through_port(ConnectionConfig::make<ConnectionKind::MariaDB>(mariadb()), sshd->port());
  ConnectionStore store;
  const int rounds = 3;
  for (int round = 0; round < rounds; ++round) {
    for (const auto* config : {&pg, &maria}) {
      SCOPED_TRACE(std::string(settings::connection_kind_name(config->kind())) + " round " +
                   std::to_string(round));
      rt.block_on(connect_window(store, rt, "w", *config));
      EXPECT_GE(sshd->sessions(), 1);
      rt.block_on(store.remove("w"));
      EXPECT_TRUE(sshd->wait_for_sessions(0)) << sshd->sessions() << " sessions left after close";
      EXPECT_TRUE(rt.block_on(database_test(rt, *config)));
      EXPECT_TRUE(sshd->wait_for_sessions(0)) << sshd->sessions() << " sessions left after test";
    }
  }
  // PostgreSQL: one session per connect or test; MariaDB: the forwarder's pre-check and its connection.
  EXPECT_EQ(sshd->sessions_started(), rounds * (2 + 4));
}

}  // namespace
}  // namespace qx::db
