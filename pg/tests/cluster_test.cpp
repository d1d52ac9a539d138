// Authentication methods and TLS modes against clusters of our own, each with its own pg_hba.conf.

#include <gtest/gtest.h>

#include "net/testing/cert_factory.h"
#include "net/testing/run.h"
#include "pg/connection.h"
#include "pg/error.h"
#include "pg/testing/server.h"

namespace qx::pg {
namespace {

using net::testing::run;
using testing::TestCluster;

// "ok" when the connection works (and answers over TLS when tls is set), or the error text.
std::string try_connect(PgConfig config, bool expect_tls = false) {
  asio::io_context io;
  try {
    auto c = run(io, PgConnection::connect(std::move(config)));
    // The server is asked about this very session, so the answer shows whether the connection is
    // really encrypted, not just what the client believes.
    auto r = run(io, c->simple_query("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
    auto ssl = std::get<PgRows>(r.at(0)).value(0, 0);
    // A working connection of the wrong kind returns its own text, so it cannot pass for `ok`.
    if (ssl != (expect_tls ? "true" : "false"))
      return "connected, but ssl is " + std::string(ssl.value_or("?"));
    return "ok";
  } catch (const PgError& e) {
    return e.what();
  }
}

// Errors are not caught here: a failed setup ends the test instead of showing up later as a
// puzzling login failure.
void setup(PgConfig config, const std::string& sql) {
  asio::io_context io;
  auto c = run(io, PgConnection::connect(std::move(config)));
  run(io, c->simple_query(sql));
}

TEST(Authentication, EveryMethodInPgHba) {
  // PostgreSQL uses the first line that matches, and each role has one of its own, so the role
  // name picks the method. postgres is trusted to let setup() in without a password.
  TestCluster cluster(
      {.hba = {"host all postgres 127.0.0.1/32 trust", "host all trust_user 127.0.0.1/32 trust",
               "host all password_user 127.0.0.1/32 password", "host all md5_user 127.0.0.1/32 md5",
               "host all scram_user 127.0.0.1/32 scram-sha-256", "host all gss_user 127.0.0.1/32 gss"}});
  // SET password_encryption governs the CREATE ROLE after it: the md5 user's password is stored as
  // an MD5 hash, the scram user's as a SCRAM verifier, and each must suit its line in pg_hba.conf.
  setup(cluster.config(),
        "CREATE ROLE trust_user LOGIN; CREATE ROLE password_user LOGIN PASSWORD 'plain secret';"
        "SET password_encryption = 'md5'; CREATE ROLE md5_user LOGIN PASSWORD 'md5 secret';"
        "SET password_encryption = 'scram-sha-256'; CREATE ROLE scram_user LOGIN PASSWORD 'pässwörd with "
        "space';"
        "CREATE ROLE gss_user LOGIN");
  // The FATAL texts come from the server, while the gss row expects an error raised by the client
  // itself. The md5 row without a password still expects the server's refusal.
  struct Case {
    const char* user;
    std::optional<std::string> password;
    std::string expected;  // "ok" or the start of the error text
  } cases[] = {
      {"trust_user", std::nullopt, "ok"},
      {"password_user", "plain secret", "ok"},
      {"md5_user", "md5 secret", "ok"},
      {"scram_user", "pässwörd with space", "ok"},
      {"password_user", "wrong",
       "Severity: FATAL, Code: 28P01, Message: password authentication failed for user \"password_user\""},
      {"md5_user", std::nullopt,
       "Severity: FATAL, Code: 28P01, Message: password authentication failed for user \"md5_user\""},
      {"scram_user", "pässwörd",
       "Severity: FATAL, Code: 28P01, Message: password authentication failed for user \"scram_user\""},
      {"gss_user", "x", "Message error: unsupported authentication method: "},
  };
  for (const auto& c : cases) {
    PgConfig config = cluster.config(c.user);
    config.password = c.password;
    std::string got = try_connect(config);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.user << ": " << got;
  }
}

// Members are initialised in the order declared, so the CA must come first, then the certificates
// it signs, then the cluster that writes them to its files.
struct TlsFixture {
  net::testing::TestCa ca;
  net::testing::PemPair server = ca.issue("localhost", {"DNS:localhost"});
  // The cert method compares the certificate's common name with the requested role, hence this
  // name.
  net::testing::PemPair client = ca.issue("cert_user", {});
  TestCluster cluster{
      {.hba = {"hostssl all postgres 127.0.0.1/32 trust", "hostssl all cert_user 127.0.0.1/32 cert",
               "hostnossl all all 127.0.0.1/32 reject"},
       .settings = {"ssl = on", "ssl_cert_file = 'server.crt'", "ssl_key_file = 'server.key'",
                    "ssl_ca_file = 'ca.crt'"},
       .files = {{"server.crt", server.certificate},
                 {"server.key", server.key},
                 {"ca.crt", ca.certificate_pem()}}}};

  PgConfig config(PgTlsMode mode, const std::string& host, bool trust_ca,
                  const std::string& user = "postgres") {
    PgConfig c = cluster.config(user);
    c.host = host;
    c.tls_mode = mode;
    if (trust_ca) c.root_certificate = net::TlsCertificate::from_pem(ca.certificate_pem());
    return c;
  }
};

TEST(Tls, ModesAgainstAServerThatRequiresTls) {
  TlsFixture f;
  // The hostnossl line in the fixture turns away an unencrypted login with this error.
  const std::string rejected = "Severity: FATAL, Code: 28000, Message: pg_hba.conf rejects connection";
  const std::string unverified = "TLS error: connect failed, certificate verify failed: ";
  struct Case {
    const char* name;
    PgTlsMode mode;
    const char* host;
    bool trust_ca;
    std::string expected;
  } cases[] = {
      {"disabled sends no TLS request", PgTlsMode::Disabled, "localhost", true, rejected},
      {"allow behaves as disabled", PgTlsMode::Allow, "localhost", true, rejected},
      {"preferred upgrades", PgTlsMode::Preferred, "127.0.0.1", false, "ok"},
      {"required accepts an unknown CA", PgTlsMode::Required, "127.0.0.1", false, "ok"},
      {"verify-ca needs the CA", PgTlsMode::VerifyCa, "localhost", false,
       unverified + "self-signed certificate in certificate chain"},
      {"verify-ca ignores the name", PgTlsMode::VerifyCa, "127.0.0.1", true, "ok"},
      {"verify-full, right name", PgTlsMode::VerifyFull, "localhost", true, "ok"},
      {"verify-full, wrong name", PgTlsMode::VerifyFull, "127.0.0.1", true,
       unverified + "IP address mismatch"},
  };
  for (const auto& c : cases) {
    // TLS is expected even in the rows that must be rejected, which does no harm: they fail before
    // the server is asked about it.
    std::string got = try_connect(f.config(c.mode, c.host, c.trust_ca), true);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
  }
}

TEST(Tls, ClientCertificateRequiredByTheServer) {
  TlsFixture f;
  PgConfig with = f.config(PgTlsMode::VerifyFull, "localhost", true, "cert_user");
  with.identity = net::TlsIdentity::from_pem(f.client.certificate, f.client.key);
  // The role must exist before the first login below. postgres creates it over TLS, since plain
  // connections are rejected.
  setup(f.config(PgTlsMode::Required, "localhost", false), "CREATE ROLE cert_user LOGIN");
  EXPECT_EQ(try_connect(with, true), "ok");
  // The same settings without the client certificate, so that its absence alone explains the
  // refusal.
  PgConfig without = f.config(PgTlsMode::VerifyFull, "localhost", true, "cert_user");
  std::string got = try_connect(without, true);
  EXPECT_TRUE(got.starts_with(
      "Severity: FATAL, Code: 28000, Message: connection requires a valid client certificate"))
      << got;
}

}  // namespace
}  // namespace qx::pg

namespace qx::pg {
namespace {

TEST(Recovery, ServerKilledMidQueryFailsClearlyAndTheConnectionComesBack) {
  TestCluster cluster({.hba = {"host all postgres 127.0.0.1/32 trust"}});
  asio::io_context io;
  auto victim = run(io, PgConnection::connect(cluster.config()));
  auto admin = run(io, PgConnection::connect(cluster.config()));
  std::string error;
  // Runs alongside the code below on the same context. victim and error are captured by reference
  // and live to the end of the test.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await victim->simple_query("SELECT pg_sleep(60)");
        } catch (const PgError& e) {
          error = e.what();
        }
      },
      asio::detached);
  // A coroutine lambda's captures live in the lambda object, here a temporary that lasts until the
  // full expression ends, which is after run() has returned.
  bool killed = run(io, [&]() -> asio::awaitable<bool> {
    // Bounded wait for the sleep to be running; then the whole server goes down at once.
    for (int i = 0; i < 5000; ++i) {
      // The admin's own query has a different text, so it does not count itself.
      auto r = co_await admin->simple_query(
          "SELECT 1 FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(60)' AND state = 'active'");
      if (std::get<PgRows>(r[0]).row_count == 1) {
        // kill() blocks this thread until the stop command has finished, so no reconnect can slip
        // in while the server is still going down.
        cluster.kill();
        co_return true;
      }
    }
    co_return false;
  }());
  // Stops the test when the sleep was never seen running, since the checks below assume a dead
  // server.
  ASSERT_TRUE(killed);
  // The query failed, and so did the reconnect that followed it: the server was down.
  EXPECT_EQ(error, "IO error: Connection refused");
  EXPECT_THROW(run(io, victim->simple_query("SELECT 1")), PgError);

  // The same port is used again, so victim's settings still lead to the server, and the next query
  // on the same object has to connect anew.
  cluster.start();
  auto r = run(io, victim->simple_query("SELECT 41 + 1"));
  EXPECT_EQ(std::get<PgRows>(r.at(0)).value(0, 0), "42");
}

}  // namespace
}  // namespace qx::pg
