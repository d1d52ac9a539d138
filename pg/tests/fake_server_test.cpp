// Server behaviour no real server shows on request, played by a scripted peer on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "net/testing/run.h"
#include "pg/connection.h"
#include "pg/error.h"
#include "pg/testing/wire.h"

namespace qx::pg {
namespace {

using net::testing::run;

using testing::frame;
using testing::lit;

// One step of the peer: read one frontend message (untyped for the startup and TLS requests), or send bytes.
struct Step {
  enum { ReadUntyped, ReadTyped, Send, Close } what;
  // Used by Send only; the other steps leave it empty.
  std::string bytes;
};

// Plays its script to a single client. The work is done by a coroutine on the caller's io_context,
// so nothing happens until the test runs that context, and the client under test shares the same
// thread.
class ScriptedServer {
 public:
  // The acceptor listens as soon as it is constructed, so port() is valid and a client can connect
  // before serve has run. The coroutine works on this object, so the context must not be run again
  // once the server is destroyed.
  ScriptedServer(asio::io_context& io, std::vector<Step> script)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}), script_(std::move(script)) {
    asio::co_spawn(io, serve(), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Whole messages, header included, so offsets count from the type byte or, in an untyped
  // message, from the length.
  const std::vector<std::string>& received() const { return received_; }

 private:
  asio::awaitable<void> serve() {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    // The client closing its end makes a read or write throw. That is the normal end of a script,
    // so it is swallowed.
    try {
      for (const auto& step : script_) {
        if (step.what == Step::Send) {
          co_await asio::async_write(socket, asio::buffer(step.bytes), asio::use_awaitable);
        } else if (step.what == Step::Close) {
          socket.close();
          co_return;
        } else {
          // A typed message starts with one type byte before the four-byte length; an untyped one
          // starts with the length, so at becomes 1 or 0.
          std::string head(step.what == Step::ReadTyped ? 5 : 4, '\0');
          co_await asio::async_read(socket, asio::buffer(head), asio::use_awaitable);
          std::size_t at = head.size() - 4;
          std::uint32_t length = 0;
          // Big-endian: the bytes 0, 0, 0, 8 give 8. The cast to an unsigned byte keeps values
          // from 0x80 up from being sign-extended into the higher bits.
          for (std::size_t i = 0; i < 4; ++i)
            length = (length << 8) | static_cast<std::uint8_t>(head[at + i]);
          // The length counts its own four bytes, so a length of 13 leaves 9 to read. It must be
          // at least 4, or the subtraction wraps around.
          std::string body(length - 4, '\0');
          co_await asio::async_read(socket, asio::buffer(body), asio::use_awaitable);
          received_.push_back(head + body);
        }
      }
      // Hold the socket open, answering nothing more, until the client is done with it.
      char ignored[256];
      // Returning here would close the socket, and the client would see an end of file instead of
      // silence. The loop ends only when a read throws.
      for (;;) co_await socket.async_read_some(asio::buffer(ignored), asio::use_awaitable);
    } catch (const std::exception&) {
    }
  }

  asio::ip::tcp::acceptor acceptor_;
  std::vector<Step> script_;
  // Holds one entry per completed read step, in script order; a shorter list than expected means
  // the client stopped early.
  std::vector<std::string> received_;
};

// Connects and reduces the outcome to a text. The database is left unset, which is why the startup
// message checked further down carries an empty one.
std::string connect_error(asio::io_context& io, std::uint16_t port, PgTlsMode mode = PgTlsMode::Disabled) {
  PgConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  config.user = "alice";
  config.password = "pw";
  config.tls_mode = mode;
  try {
    run(io, PgConnection::connect(config));
  } catch (const PgError& e) {
    return e.what();
  }
  return "connected";
}

// The startup message has no type byte, so it is read as untyped. With TLS on, the first untyped
// message is the TLS request instead.
const Step kStartup{Step::ReadUntyped, {}};

// The connect's error, or "no answer" when it has none after `patience`: a wait without end fails the test
// instead of holding it.
std::string connect_error_within(asio::io_context& io, PgConfig config, std::chrono::seconds patience) {
  // The future becomes ready only while io runs on this thread, so it must not be waited on before
  // the run below.
  auto connecting = asio::co_spawn(io, PgConnection::connect(std::move(config)), asio::use_future);
  io.restart();
  // Returns when the time is up or the context has no work left, whichever comes first, so a quick
  // failure does not cost the full patience.
  io.run_for(patience);
  // Polls without blocking. Calling get() on an unfinished connect would hang for good, since
  // nothing runs io any more.
  if (connecting.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return "no answer after " + std::to_string(patience.count()) + " s";
  try {
    connecting.get();
  } catch (const PgError& e) {
    return e.what();
  }
  return "connected";
}

TEST(ScriptedServer, ConnectFailsClearlyOnWhatAServerShouldNotSend) {
  std::string auth_ok = frame('R', lit("\0\0\0\0"));
  // Each script breaks the exchange at one point. The byte reported as 88 is the "X" sent in
  // answer to the TLS request, and the message cut short announces 16, that is 12 bytes of body,
  // but only one follows before the close. Both closes must read as an early end of file.
  struct Case {
    const char* name;
    PgTlsMode mode;
    std::vector<Step> script;
    std::string expected;
  } cases[] = {
      {"odd answer to the TLS request",
       PgTlsMode::Preferred,
       {{Step::ReadUntyped, {}}, {Step::Send, "X"}},
       "pgwire error: unexpected answer to the TLS request: byte 88"},
      {"closed before the TLS answer",
       PgTlsMode::Required,
       {{Step::ReadUntyped, {}}, {Step::Close, {}}},
       "IO error: early eof"},
      {"notification during startup",
       PgTlsMode::Disabled,
       {kStartup, {Step::Send, auth_ok + frame('A', lit("\0\0\0\1c\0p\0"))}},
       "Message error: expected 'Authentication, ReadyForQuery, ErrorResponse' but received "
       "'NotificationResponse { process_id: 1, channel: \"c\", payload: \"p\" }'"},
      {"kerberos",
       PgTlsMode::Disabled,
       {kStartup, {Step::Send, frame('R', lit("\0\0\0\2"))}},
       "Message error: unsupported authentication method: KerberosV5"},
      {"SASL final out of turn",
       PgTlsMode::Disabled,
       {kStartup, {Step::Send, frame('R', lit("\0\0\0\x0cv=x"))}},
       "Message error: unsupported authentication method: SASLFinal"},
      {"announced length over the bound",
       PgTlsMode::Disabled,
       {kStartup, {Step::Send, "R\x7f\xff\xff\xff"}},
       "pgwire error: invalid message length 2147483647"},
      {"closed mid-message",
       PgTlsMode::Disabled,
       {kStartup, {Step::Send, lit("R\0\0\0\x10\0")}, {Step::Close, {}}},
       "IO error: early eof"},
      {"SASL without SCRAM",
       PgTlsMode::Disabled,
       {kStartup, {Step::Send, frame('R', lit("\0\0\0\x0aOTHER\0\0"))}},
       "Message error: unsupported SASL authentication mechanisms 'OTHER'"},
  };
  for (const auto& c : cases) {
    // A fresh context and server per case keep a leftover peer from disturbing the next. The
    // server is declared second so that it is destroyed before the context its acceptor belongs
    // to.
    asio::io_context io;
    ScriptedServer server(io, c.script);
    EXPECT_EQ(connect_error(io, server.port(), c.mode), c.expected) << c.name;
  }
}

TEST(ScriptedServer, ScramAnswersThePlainMechanismAndRefusesAForeignNonce) {
  asio::io_context io;
  // Only the PLUS variant is offered, and the client is still expected to answer with plain
  // SCRAM-SHA-256. The server's nonce must begin with the client's own; "not-ours" does not, so
  // the exchange has to stop there.
  ScriptedServer server(io, {kStartup,
                             {Step::Send, frame('R', lit("\0\0\0\x0aSCRAM-SHA-256-PLUS\0\0"))},
                             {Step::ReadTyped, {}},
                             {Step::Send, frame('R', lit("\0\0\0\x0br=not-ours,s=QUJD,i=4096"))}});
  EXPECT_EQ(connect_error(io, server.port()),
            "Message error: SCRAM server nonce does not extend the client nonce");
  // The startup message and the first SASL response, and no more: the client must not send a proof
  // after the bad nonce. The entries are indexed below, hence the ASSERT.
  ASSERT_EQ(server.received().size(), 2u);
  const std::string& initial = server.received()[1];
  // The body starts at 5, after the type byte and length. The name with its NUL takes 14 bytes and
  // the data length 4 more, so the client's first message begins at 5 + 14 + 4 = 23.
  EXPECT_EQ(initial.substr(5, 14), lit("SCRAM-SHA-256\0"));
  EXPECT_EQ(initial.substr(23, 13), "n,,n=alice,r=");
  // The startup message lists its parameters sorted, "database" included although empty.
  EXPECT_EQ(server.received()[0].substr(8),
            lit("DateStyle\0ISO, MDY\0TimeZone\0UTC\0client_encoding\0UTF8\0database\0\0extra_float_digits\0"
                "2\0user\0alice\0\0"));
}

// A server that accepts and then stops answering, at each step of the way in: the connect time-out ends the
// wait and names the answer that never came.
TEST(ScriptedServer, ASilentServerFailsAtTheConnectTimeOutNamingTheStep) {
  const std::string auth_ok = frame('R', lit("\0\0\0\0"));
  // Each script stops one answer earlier than the client needs. With an empty script the peer
  // still accepts and swallows what arrives, so the connect itself succeeds and the wait begins.
  // The "S" agrees to TLS, but no handshake follows; the last case confirms the login without ever
  // sending ReadyForQuery.
  struct Case {
    PgTlsMode mode;
    std::vector<Step> script;
    std::string step;
  } cases[] = {
      {PgTlsMode::Disabled, {}, "waiting for the answer to the startup message"},
      {PgTlsMode::Required, {}, "waiting for the answer to the TLS request"},
      {PgTlsMode::Preferred, {{Step::ReadUntyped, {}}, {Step::Send, "S"}}, "in the TLS handshake"},
      {PgTlsMode::Disabled,
       {kStartup, {Step::Send, frame('R', lit("\0\0\0\3"))}},  // cleartext password, never judged
       "waiting for the answer to the authentication"},
      {PgTlsMode::Disabled,
       {kStartup, {Step::Send, frame('R', lit("\0\0\0\x0aSCRAM-SHA-256\0\0"))}, {Step::ReadTyped, {}}},
       "waiting for the answer to the authentication"},
      {PgTlsMode::Disabled, {kStartup, {Step::Send, auth_ok}}, "waiting for the session to become ready"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    ScriptedServer server(io, c.script);
    PgConfig config;
    config.host = "127.0.0.1";
    config.port = server.port();
    config.password = "pw";
    config.tls_mode = c.mode;
    // Far below the 10 s of patience, so "no answer" can only mean that the client's own timer
    // failed to end the wait.
    config.connect_timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(connect_error_within(io, config, std::chrono::seconds(10)),
              "IO error: timed out after 300 ms " + c.step);
  }
}

// A server without a read-only session mode refuses it; the connection stands all the same. A fatal answer
// ends the session and so the connect.
TEST(ScriptedServer, ARefusedReadOnlyModeKeepsTheConnection) {
  // A complete login: authentication accepted, then ReadyForQuery in the idle state. The read-only
  // request goes out only after it.
  const std::string ready = frame('R', lit("\0\0\0\0")) + frame('Z', "I");
  struct Case {
    const char* severity;
    std::string expected;
  } cases[] = {
      {"ERROR", "connected"},
      {"FATAL", "Severity: FATAL, Code: 0A000, Message: no read-only sessions here"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    // The severity is pasted in after its field code, and the NUL at the start of the next literal
    // ends it. The C and M fields follow, each with its own NUL, and one more closes the list.
    const std::string refusal =
        frame('E', std::string("S") + c.severity + lit("\0C0A000\0Mno read-only sessions here\0\0"));
    // ReadyForQuery follows the refusal in both cases, so the severity alone decides: after ERROR
    // the connect goes on, after FATAL it must fail although the peer claims to be ready.
    ScriptedServer server(
        io, {kStartup, {Step::Send, ready}, {Step::ReadTyped, {}}, {Step::Send, refusal + frame('Z', "I")}});
    PgConfig config;
    config.host = "127.0.0.1";
    config.port = server.port();
    config.tls_mode = PgTlsMode::Disabled;
    config.read_only = true;
    // The scripted peer holds its end open, so the io context is run until the connect is done.
    auto connecting = asio::co_spawn(io, PgConnection::connect(config), asio::use_future);
    // At most 200 rounds of 50 ms, about 10 s, checking after each whether the connect has
    // finished.
    for (int i = 0; i < 200 && connecting.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i)
      io.run_for(std::chrono::milliseconds(50));
    // Without this check, get() below would block forever on an unfinished connect.
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.severity;
    std::string outcome = "connected";
    try {
      connecting.get();
    } catch (const PgError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.expected) << c.severity;
    // The startup message and one query. The count shows that the refused statement was not sent a
    // second time.
    ASSERT_EQ(server.received().size(), 2u);
    EXPECT_EQ(server.received()[1],
              frame('Q', lit("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY\0")));
  }
}

}  // namespace
}  // namespace qx::pg
