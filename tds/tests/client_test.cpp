// The client against the fake server: login, TLS trust and pinning, replies, errors and lost connections.

#include "tds/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "net/error.h"
#include "net/tcp.h"
#include "net/testing/cert_factory.h"
#include "net/testing/run.h"
#include "support/trust.h"
#include "tds/error.h"
#include "tds/testing/fake_server.h"
#include "tds/testing/tokens.h"

namespace qx::tds {
namespace {

using namespace testing;
using net::testing::run;
using net::testing::TestCa;

// Each test builds one of these, so it has its own CA, server certificate, temporary folder and
// io_context. The order of the members matters: pem is issued by ca while the struct is being
// built, so ca has to stay declared before it. The certificate covers both localhost and
// 127.0.0.1.
struct Fixture {
  TestCa ca;
  net::testing::PemPair pem = ca.issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a writable array and not a
  // pointer to a literal. It returns a pointer into that local array, and the path takes its own
  // copy before the lambda returns.
  std::filesystem::path folder = [] {
    char pattern[] = "/tmp/qx-tds-test.XXXXXX";
    return std::filesystem::path(mkdtemp(pattern));
  }();
  asio::io_context io;

  ~Fixture() { std::filesystem::remove_all(folder); }

  FakeTdsServer::Options options() const {
    FakeTdsServer::Options o;
    o.certificate_pem = pem.certificate;
    o.key_pem = pem.key;
    return o;
  }
  // With `trusted` the test CA becomes an extra root and the server's certificate verifies;
  // without it the same certificate has no known root. The pin file is named in both cases but not
  // created here, so its existence later shows that the client recorded something.
  ClientSettings settings(bool trusted = true) const {
    ClientSettings s;
    s.database = "shop";
    s.application_name = "Quarnetix";
    s.readonly = true;
    s.authentication = SqlLogin{"sa", "Fake#Passw0rd"};
    if (trusted) s.trust.extra_root = net::TlsCertificate::from_pem(ca.certificate_pem());
    s.trust.pin_file = folder / "pins";
    return s;
  }
  std::unique_ptr<TdsClient> login(const FakeTdsServer& server, const ClientSettings& s) {
    return run(io, [](std::uint16_t port, ClientSettings s) -> asio::awaitable<std::unique_ptr<TdsClient>> {
      auto tcp = co_await net::tcp_connect("127.0.0.1", port);
      co_return co_await TdsClient::login(std::move(tcp), s, "localhost", port);
    }(server.port(), s));
  }
  // Gives the text of a failed login. A login that succeeds gives "logged in", which matches no
  // expected error, and an exception of another type passes through to the test.
  std::string login_error(const FakeTdsServer& server, const ClientSettings& s) {
    try {
      login(server, s);
    } catch (const TdsError& e) {
      return e.what();
    }
    return "logged in";
  }
};

TEST(TdsLogin, SendsTheSettingsOverVerifiedTls) {
  Fixture f;
  FakeTdsServer server(f.options());
  auto client = f.login(server, f.settings());
  ASSERT_EQ(server.login_count(), 1);
  LoginRecord login = server.logins().at(0);
  EXPECT_EQ(login.tds_version, 0x74000004u);
  EXPECT_EQ(login.user, "sa");
  EXPECT_EQ(login.password, "Fake#Passw0rd");
  EXPECT_EQ(login.app_name, "Quarnetix");
  EXPECT_EQ(login.database, "shop");
  EXPECT_EQ(login.server_name, "localhost");
  EXPECT_TRUE(login.readonly_intent);
  EXPECT_FALSE(login.integrated);
  EXPECT_EQ(client->packet_size(), login.packet_size);
  // A certificate that verifies is not pinned.
  EXPECT_FALSE(std::filesystem::exists(f.folder / "pins"));
}

// A certificate that does not verify is put to the user at first contact and whenever it changes: nothing is
// recorded, and nothing sent to the server, until the user trusts it.
TEST(TdsLogin, AnUntrustedCertificateIsAskedAndRecordedOnlyWhenTrusted) {
  // The first part keeps one server running throughout, because the pin line holds the port: a
  // second server on another port would look like a first contact.
  Fixture f;
  const auto pins = f.folder / "pins";
  auto read_pins = [&] {
    std::ifstream in(pins);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    FakeTdsServer server(f.options());
    // One login attempt: nullopt means it went through, a question means it stopped at the
    // certificate.
    auto ask = [&]() -> std::optional<TrustQuestion> {
      try {
        f.login(server, f.settings(false));
        return std::nullopt;
      } catch (const TrustQuestion& q) {
        return q;
      }
    };
    const std::string line =
        "localhost:" + std::to_string(server.port()) + " " + server.certificate_fingerprint() + "\n";

    auto first = ask();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->subject(), TrustSubject::SqlServerCertificate);
    EXPECT_EQ(first->host(), "localhost");
    EXPECT_EQ(first->port(), server.port());
    EXPECT_EQ(first->fingerprint(), server.certificate_fingerprint());
    EXPECT_FALSE(first->previous());
    // The call returns true for a refusal as well as for a consent, so its result does not tell
    // which answer was given.
    EXPECT_TRUE(answer_trust_question(first->id(), false));
    EXPECT_FALSE(std::filesystem::exists(pins));
    EXPECT_EQ(server.login_count(), 0);
    auto again = ask();  // refused, so asked again
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(answer_trust_question(again->id(), true));
    // The line is there before any further login, so the answer itself writes the file.
    EXPECT_EQ(read_pins(), line);
    struct stat st {};
    // The mask keeps only the permission bits; 0600 lets the owner read and write and gives nobody
    // else access.
    ASSERT_EQ(stat(pins.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An empty optional, so the pinned certificate is accepted without a question, and the login
    // count rises from 0 to 1.
    EXPECT_FALSE(ask());
    EXPECT_EQ(server.login_count(), 1);

    // Another certificate recorded for the same host and port: both fingerprints are shown.
    std::ofstream(pins) << "localhost:" << server.port() << " SHA256:somethingelse\n";
    // The stream above is a temporary: it truncates the file, writes the one line and closes at
    // the end of its statement, so the client finds the complete line here.
    auto changed = ask();
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->previous(), std::optional<std::string>("SHA256:somethingelse"));
    EXPECT_EQ(changed->fingerprint(), server.certificate_fingerprint());
    EXPECT_TRUE(answer_trust_question(changed->id(), false));
    // A refusal leaves the earlier pin as it was, and the count stays at 1 because no login was
    // sent.
    EXPECT_EQ(read_pins(), "localhost:" + std::to_string(server.port()) + " SHA256:somethingelse\n");
    EXPECT_EQ(server.login_count(), 1);
    changed = ask();
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(answer_trust_question(changed->id(), true));
    EXPECT_EQ(read_pins(), line);  // in place of the old line
    EXPECT_FALSE(ask());
    EXPECT_EQ(server.login_count(), 2);
  }
  // With an empty pin path there is nowhere to record consent, so the same unverified certificate
  // ends in a TdsError instead of a question, still before any login is sent.
  ClientSettings no_file = f.settings(false);
  no_file.trust.pin_file.clear();
  FakeTdsServer server(f.options());
  EXPECT_TRUE(f.login_error(server, no_file).starts_with("Error forming TLS connection: "));
  EXPECT_EQ(server.login_count(), 0);
}

TEST(TdsLogin, RefusalsAndTheirTexts) {
  Fixture f;
  // `change` edits fresh options and settings that would otherwise log in, so each case fails for
  // its own change alone.
  struct Case {
    std::string name;
    std::function<void(FakeTdsServer::Options&, ClientSettings&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no encryption", [](auto& o, auto&) { o.encryption = 2; },
       "Error forming TLS connection: the server does not support encryption"},
      {"login-only encryption", [](auto& o, auto&) { o.encryption = 0; },
       "Error forming TLS connection: the server offers encryption for the login only"},
      {"wrong password",
       [](auto&, auto& s) {
         s.authentication = SqlLogin{"sa", "wrong-secret"};
       },
       "Token error: 'Login failed for user 'sa'.' on server FAKE on line 1 (code: 18456, state: "
       "1, "
       "class: 14)"},
      {"routing",
       [](auto& o, auto&) {
         o.routing = std::pair<std::string, std::uint16_t>{"replica.example", 1444};
       },
       "Server requested a connection to an alternative address: `replica.example:1444`"},
  };
  for (auto& c : cases) {
    FakeTdsServer::Options options = f.options();
    ClientSettings settings = f.settings();
    c.change(options, settings);
    // The server is built only after the change, since it takes its options at construction.
    FakeTdsServer server(options);
    EXPECT_EQ(f.login_error(server, settings), c.error) << c.name;
    // The case's name selects this check: the first two contain "encryption". Renaming one of them
    // would drop the check without failing the test.
    if (c.name.find("encryption") != std::string::npos) {
      EXPECT_TRUE(server.logins().empty()) << c.name;  // no LOGIN7 without TLS
    }
  }
}

// A message from a procedure names it; one from a batch sent as text has no procedure and says nothing of
// one.
TEST(TdsError, AServerMessageNamesItsProcedureOnlyWhenItHasOne) {
  // `procedure` is left out of the initialiser and stays empty, which is what drops the "executing
  // ..." part from the first text.
  ServerMessage m{.number = 50000, .state = 1, .severity = 16, .message = "no", .server = "S", .line = 7};
  EXPECT_EQ(format_server_message(m), "'no' on server S on line 7 (code: 50000, state: 1, class: 16)");
  m.procedure = "dbo.audit";
  EXPECT_EQ(format_server_message(m),
            "'no' on server S executing dbo.audit on line 7 (code: 50000, state: 1, class: 16)");
}

TEST(TdsClient, BatchKeepsTheFirstResultSetAndReadsTheRest) {
  Fixture f;
  FakeTdsServer server(f.options());
  // A nullable integer of up to 4 bytes. Its cells carry a length byte, so the value 1 is u8(4) +
  // u32(1).
  std::vector<Col> one = {{"n", "\x26\x04"}};
  // Two complete replies back to back: rows 1 and 2, then a second result set with row 3. The
  // client must return the first set and still consume the second.
  server.script("two", {result(one, {{u8(4) + u32(1)}, {u8(4) + u32(2)}}) + result(one, {{u8(4) + u32(3)}})});
  server.script("late error",
                {result(one, {{u8(4) + u32(1)}}) + failure(8134, "Divide by zero error encountered.")});
  // A row count without column metadata, so there is no result set and batch returns something
  // that tests false.
  server.script("nothing", {done(0x10, 5)});
  auto client = f.login(server, f.settings());
  auto set = run(f.io, client->batch("two"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->rows, (std::vector<std::vector<Cell>>{{std::int32_t{1}}, {std::int32_t{2}}}));
  EXPECT_FALSE(run(f.io, client->batch("nothing")));
  try {
    // The error arrives after a good result set, and batch throws it instead of returning the row
    // already read.
    run(f.io, client->batch("late error"));
    ADD_FAILURE();
  } catch (const TdsError& e) {
    EXPECT_EQ(e.kind(), TdsErrorKind::Server);
    EXPECT_EQ(e.server_message()->number, 8134);
  }
  // The reply was read to its end: the session goes on.
  EXPECT_TRUE(run(f.io, client->batch("two")));
  // This statement is not scripted above, so the test relies on the fake server having its own
  // reply for it.
  auto types = run(f.io, client->batch("SELECT * FROM all_types"));
  ASSERT_TRUE(types);
  EXPECT_EQ(types->row_count(), 2u);
}

TEST(TdsClient, ExecuteGoesThroughSpExecutesqlWithTheTransactionDescriptor) {
  Fixture f;
  FakeTdsServer server(f.options());
  // The closing token is 0xFF in place of the default 0xFD; its count of 3 is what execute
  // returns.
  server.script("UPDATE t SET a = 1", {done(0x10, 3, 0xFF)});
  auto client = f.login(server, f.settings());
  EXPECT_EQ(run(f.io, client->execute("UPDATE t SET a = 1")), (std::vector<std::uint64_t>{3}));
  run(f.io, client->batch("BEGIN TRANSACTION"));
  EXPECT_TRUE(client->in_transaction());
  run(f.io, client->execute("UPDATE t SET a = 1"));
  run(f.io, client->batch("COMMIT TRANSACTION"));
  EXPECT_FALSE(client->in_transaction());
  // In order: execute, BEGIN, execute, COMMIT. The first runs outside a transaction and carries 0.
  // The COMMIT still carries the descriptor, because the transaction is open until its reply has
  // been read.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].kind, Request::Rpc);
  EXPECT_EQ(requests[0].text, "UPDATE t SET a = 1");
  EXPECT_EQ(requests[0].transaction, 0u);
  EXPECT_EQ(requests[2].transaction, 0x0700000000000001ull);
  EXPECT_EQ(requests[3].transaction, 0x0700000000000001ull);
}

TEST(TdsClient, ALostConnectionIsAnIoErrorAndTheClientStaysClosed) {
  Fixture f;
  FakeTdsServer server(f.options());
  server.script("drop", {"", true});
  auto client = f.login(server, f.settings());
  // Checks both the kind and the start of the text; the rest of the message is left open.
  auto expect_io = [&](const char* sql) {
    try {
      run(f.io, client->batch(sql));
      ADD_FAILURE() << sql;
    } catch (const TdsError& e) {
      EXPECT_EQ(e.kind(), TdsErrorKind::Io) << e.what();
      EXPECT_TRUE(
          std::string(e.what()).starts_with("An error occured during the attempt of performing I/O: "));
    }
  };
  expect_io("drop");
  // Same client, second statement: the loss is remembered, so this also fails as an I/O error and
  // the client does not reconnect.
  expect_io("SELECT @@VERSION;");
}

}  // namespace
}  // namespace qx::tds
