// ClickHouse, Databend, Trino and Presto connections through the real sshd of the test run: every HTTP
// connection of their clients is a direct channel to the engine's host and port as the SSH server sees them.
#include <gtest/gtest.h>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/store.h"
#include "db/testing/error_text.h"
#include "engines/testing/fake_server.h"
#include "proxy/testing/inetd_sshd.h"
#include "proxy/testing/ssh_fixture.h"
#include "support/runtime.h"
#include "support/trust.h"

namespace qx::db {
namespace {

using proxy::testing::env;
using settings::ConnectionConfig;
using settings::ConnectionKind;
using testing::kind_and_text;

class HttpEnginesOverSsh : public proxy::testing::SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    server.server().Post("/", server.recorded([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"meta":[{"name":"v","type":"String"}],"data":[["ClickHouse version: 24.1"]]})",
                      "application/json");
    }));
    auto trino = server.recorded([this](const httplib::Request& req, httplib::Response& res) {
      // The continuation link names the engine as the SSH server reaches it.
      if (req.method == "POST") {
        res.set_content(R"({"nextUri":"http://127.0.0.1:)" + std::to_string(server.port()) +
                            R"(/v1/statement/1","stats":{}})",
                        "application/json");
        return;
      }
      res.set_content(R"({"columns":[{"name":"v","type":"varchar"}],"data":[["V"]],"stats":{}})",
                      "application/json");
    });
    server.server().Post("/v1/statement", trino);
    server.server().Post("/v1/query", server.recorded([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"state":"Succeeded","schema":[{"name":"v","type":"String"}],"data":[["8.0.1"]],)"
                      R"("stats":{"running_time_ms":1}})",
                      "application/json");
    }));
    server.server().Get("/v1/statement/1", trino);
    server.start();
  }
  static settings::ProxyConfig tunnel(bool good = true) {
    auto ssh = with_key(proxy::testing::read_file(env("QX_SSH_KEY")));
    if (!good) ssh = with_password(env("QX_SSH_PASSWORD_USER"), "wrong");
    settings::ProxyConfig p;
    p.value = ssh;
    return p;
  }
  ConnectionConfig databend() {
    settings::DatabendConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(server.port());
    c.proxy = tunnel();
    return ConnectionConfig::make<ConnectionKind::Databend>(c);
  }
  ConnectionConfig clickhouse(bool good = true) {
    settings::ClickHouseConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(server.port());
    c.proxy = tunnel(good);
    return ConnectionConfig::make<ConnectionKind::ClickHouse>(c);
  }
  template <ConnectionKind K, class Record>
  ConnectionConfig trino_family() {
    Record c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(server.port());
    c.user = "alice";
    c.proxy = tunnel();
    return ConnectionConfig::make<K>(c);
  }

  Runtime rt{2, 2};
  engines::testing::FakeEngine server;
};

TEST_F(HttpEnginesOverSsh, EachEngineRunsThroughTheTunnel) {
  EXPECT_EQ(rt.block_on(database_test(rt, clickhouse())), "ClickHouse version: 24.1");
  EXPECT_EQ(rt.block_on(database_test(rt, trino_family<ConnectionKind::Trino, settings::TrinoConfig>())),
            "V");
  EXPECT_EQ(rt.block_on(database_test(rt, trino_family<ConnectionKind::Presto, settings::PrestoConfig>())),
            "V");
  EXPECT_EQ(rt.block_on(database_test(rt, databend())), "8.0.1");
  EXPECT_EQ(server.seen().size(), 6u);
}

TEST_F(HttpEnginesOverSsh, ARefusedTunnelIsAConnectFailure) {
  const std::string text = kind_and_text([&] { rt.block_on(database_test(rt, clickhouse(false))); });
  EXPECT_TRUE(text.starts_with("ClickHouse: HTTP: kind=connect, cause=")) << text;
  EXPECT_EQ(text.find("wrong"), std::string::npos);
  EXPECT_TRUE(server.seen().empty());
}

// A tunnel's unknown host key reaches the page as a question through the HTTP client too; once accepted, the
// test goes through.
TEST_F(HttpEnginesOverSsh, AnUnknownHostKeyIsAsked) {
  std::filesystem::remove(dir.path() / "home" / ".ssh" / "known_hosts");
  std::optional<TrustQuestion> question;
  try {
    rt.block_on(database_test(rt, clickhouse()));
  } catch (const TrustQuestion& q) {
    question = q;
  }
  ASSERT_TRUE(question);
  EXPECT_EQ(question->port(), std::stoi(env("QX_SSH_PORT")));
  EXPECT_FALSE(question->previous());
  EXPECT_TRUE(server.seen().empty());
  EXPECT_TRUE(answer_trust_question(question->id(), true));
  EXPECT_EQ(rt.block_on(database_test(rt, clickhouse())), "ClickHouse version: 24.1");
}

// An HTTP engine's connections end their SSH sessions when its connection is closed or its test is over.
TEST_F(HttpEnginesOverSsh, SessionsEndWithTheirConnections) {
  auto sshd =
      proxy::testing::known_inetd_sshd(dir.path() / "sshd", dir.path() / "home" / ".ssh" / "known_hosts");
  const ConnectionConfig config = proxy::testing::through_port(clickhouse(), sshd->port());
  ConnectionStore store;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int started = sshd->sessions_started();
    rt.block_on(connect_window(store, rt, "w", config));
    {
      auto connection = rt.block_on(store.get("w"));
      EXPECT_FALSE(rt.block_on(database_select(connection, "SELECT 1")).empty());
      // Each HTTP connection has a session of its own, which may already have ended with it.
      EXPECT_GT(sshd->sessions_started(), started);
    }
    rt.block_on(store.remove("w"));
    EXPECT_TRUE(sshd->wait_for_sessions(0)) << sshd->sessions() << " sessions left after close";
    EXPECT_EQ(rt.block_on(database_test(rt, config)), "ClickHouse version: 24.1");
    EXPECT_TRUE(sshd->wait_for_sessions(0)) << sshd->sessions() << " sessions left after test";
  }
  EXPECT_GE(sshd->sessions_started(), 6);
}

}  // namespace
}  // namespace qx::db
