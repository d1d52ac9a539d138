/*
 * Runs the TLS client side against in-process servers on loopback, with certificates issued on the
 * spot by a test CA. One server upgrades a plain connection midway and echoes a line; the other
 * speaks TLS from the start and echoes until the client leaves. Each server queues its coroutine
 * in its constructor, and it advances only while run drives the shared io_context for the client.
 * Handshake outcomes are asserted on the client side, since the servers swallow their exceptions.
 * The PEM tests need no network.
 */
#include "net/tls.h"

#include <gtest/gtest.h>

#include <asio/ssl.hpp>

#include "net/error.h"
#include "net/tcp.h"
#include "net/testing/cert_factory.h"
#include "net/testing/run.h"

namespace qx::net {
namespace {

using testing::PemPair;
using testing::run;
using testing::TestCa;

// Views the text without copying it, so the text must outlive the span; the callers pass string
// literals or a string held in their own coroutine frame.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A loopback TLS server that first answers one plain byte ("S") to one plain byte, then upgrades and echoes
// one line: the shape of a mid-stream upgrade.
class UpgradeServer {
 public:
  // serve() uses the members through `this`, so the server object has to stay in place while io
  // runs. A non-null `client_ca` makes the server demand a client certificate signed by that CA.
  UpgradeServer(asio::io_context& io, const PemPair& pem, const std::string* client_ca = nullptr)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}), ctx_(asio::ssl::context::tls_server) {
    ctx_.use_certificate_chain(asio::buffer(pem.certificate));
    ctx_.use_private_key(asio::buffer(pem.key), asio::ssl::context::pem);
    if (client_ca) {
      ctx_.add_certificate_authority(asio::buffer(*client_ca));
      // With verify_peer alone a client that sends no certificate would still be let in; the
      // second flag turns its absence into a failed handshake.
      ctx_.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    }
    asio::co_spawn(io, serve(), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> serve() {
    try {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      char request = 0;
      // Takes exactly one byte. Anything read beyond it would be the start of the client's
      // handshake, and the TLS stream created below would never see it.
      co_await asio::async_read(socket, asio::buffer(&request, 1), asio::use_awaitable);
      // The explicit size leaves out the literal's terminating null, which would otherwise reach
      // the client in front of the server's first handshake bytes.
      co_await asio::async_write(socket, asio::buffer("S", 1), asio::use_awaitable);
      asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(socket), ctx_);
      co_await tls.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      std::string line;
      co_await asio::async_read_until(tls, asio::dynamic_buffer(line), '\n', asio::use_awaitable);
      co_await asio::async_write(tls, asio::buffer(line), asio::use_awaitable);
    } catch (const std::exception&) {
      // The client refused us or we refused it; the client side asserts on that.
    }
  }

  asio::ip::tcp::acceptor acceptor_;
  asio::ssl::context ctx_;
};

// Client half of the exchange with UpgradeServer: one plain byte each way, then the handshake on
// the same connection, which takes over the plain stream. The options come by value so that the
// coroutine frame owns them across its suspensions. The reply buffer is 15 bytes because "hello
// over tls\n" is 14 characters and a newline.
asio::awaitable<std::string> upgrade_and_echo(std::uint16_t port, TlsOptions options) {
  StreamPtr plain = co_await tcp_connect("127.0.0.1", port);
  co_await write_all(*plain, bytes("?"));
  std::array<std::uint8_t, 1> answer{};
  co_await read_exact(*plain, answer);
  EXPECT_EQ(answer[0], 'S');
  StreamPtr tls = co_await tls_handshake(std::move(plain), options);
  co_await write_all(*tls, bytes("hello over tls\n"));
  std::array<std::uint8_t, 15> back{};
  co_await read_exact(*tls, back);
  co_return std::string(back.begin(), back.end());
}

// The order of the members matters: `server` and `root` are initialised from `ca`, so it has to be
// declared before them.
struct Fixture {
  TestCa ca;
  PemPair server = ca.issue("server", {"DNS:localhost", "IP:127.0.0.1"});
  TlsCertificate root = TlsCertificate::from_pem(ca.certificate_pem());
};

// A loopback TLS server that echoes everything it reads until the client closes.
class EchoServer {
 public:
  EchoServer(asio::io_context& io, const PemPair& pem)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}), ctx_(asio::ssl::context::tls_server) {
    ctx_.use_certificate_chain(asio::buffer(pem.certificate));
    ctx_.use_private_key(asio::buffer(pem.key), asio::ssl::context::pem);
    asio::co_spawn(io, serve(), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> serve() {
    try {
      asio::ssl::stream<asio::ip::tcp::socket> tls(co_await acceptor_.async_accept(asio::use_awaitable),
                                                   ctx_);
      co_await tls.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      std::array<char, 4096> chunk{};
      for (;;) {
        // A closed connection makes this read throw, which is the way out of the loop. Each chunk
        // is echoed in full before the next is read, so a client that sent megabytes without
        // reading would stall both ends once the socket buffers were full.
        std::size_t n = co_await tls.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        co_await asio::async_write(tls, asio::buffer(chunk.data(), n), asio::use_awaitable);
      }
    } catch (const std::exception&) {
      // The client is gone.
    }
  }

  asio::ip::tcp::acceptor acceptor_;
  asio::ssl::context ctx_;
};

// A read waiting for the peer while a write is encrypted and sent: the two directions must not share bytes.
asio::awaitable<std::string> echo_both_ways(std::uint16_t port, TlsOptions options, std::string sent) {
  // Shared because two coroutines use the stream: the detached writer below and the reader here.
  // Whichever ends last releases it.
  std::shared_ptr<Stream> tls = co_await tls_handshake(co_await tcp_connect("127.0.0.1", port), options);
  // The lambda captures nothing and gets the stream and the text as parameters, which are copied
  // into the coroutine frame. Its closure is gone as soon as this statement ends, while the
  // coroutine goes on running, so captures would dangle.
  asio::co_spawn(
      tls->executor(),
      [](std::shared_ptr<Stream> stream, std::string text) -> asio::awaitable<void> {
        for (std::size_t at = 0; at < text.size(); at += 1000)
          co_await write_all(*stream, bytes(std::string_view(text).substr(at, 1000)));
      }(tls, sent),
      asio::detached);
  std::string back(sent.size(), '\0');
  // Starts while the writer still has pieces to send, so reads and writes overlap on one TLS
  // stream for most of the transfer.
  co_await read_exact(*tls, std::span(reinterpret_cast<std::uint8_t*>(back.data()), back.size()));
  co_return back;
}

TEST(TlsStream, ReadsAndWritesAtOnceKeepBothDirectionsWhole) {
  Fixture f;
  asio::io_context io;
  EchoServer server(io, f.server);
  std::string sent;
  // The numbered lines make nearly every stretch of the text different, so lost, repeated or
  // swapped pieces show up in the comparison. At 1000 bytes a write, 4 MiB takes more than four
  // thousand writes.
  for (int i = 0; sent.size() < 4 * 1024 * 1024; ++i) sent += "line " + std::to_string(i) + " of the echo\n";
  TlsOptions options{"localhost", true, true, f.root.impl, nullptr};
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 4 MiB each.
  EXPECT_TRUE(run(io, echo_both_ways(server.port(), options, sent)) == sent);
}

// Varies the chain check, the host check and the trusted root separately. The name "db.other" is
// not in the server's certificate: it fails with the host check on and passes with the chain check
// alone. The self-signed certificate fails the chain check even though a root is given, since that
// root did not sign it.
TEST(TlsHandshake, VerificationModes) {
  Fixture f;
  PemPair stranger = testing::self_signed("stranger");
  struct Case {
    const char* name;
    const PemPair* server;
    std::string peer;
    bool chain, host, with_root;
    const char* failure;  // substring of the handshake failure, or nullptr for success
  } cases[] = {
      {"full, right name", &f.server, "localhost", true, true, true, nullptr},
      {"full, ip literal", &f.server, "127.0.0.1", true, true, true, nullptr},
      {"full, wrong name", &f.server, "db.other", true, true, true, "hostname mismatch"},
      {"chain only, wrong name", &f.server, "db.other", true, false, true, nullptr},
      {"chain without our root", &f.server, "localhost", true, true, false, "unable to get local issuer"},
      {"chain, self-signed", &stranger, "localhost", true, false, true, "self-signed"},
      {"no checks, self-signed", &stranger, "db.other", false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context and server for each case, because serve() accepts a single connection and then
    // ends.
    asio::io_context io;
    UpgradeServer server(io, *c.server);
    TlsOptions options{c.peer, c.chain, c.host, c.with_root ? f.root.impl : nullptr, nullptr};
    try {
      EXPECT_EQ(run(io, upgrade_and_echo(server.port(), options)), "hello over tls\n");
      // Reached only when the handshake and the echo succeeded, so it reports a case that was
      // expected to fail but connected.
      EXPECT_EQ(c.failure, nullptr);
    } catch (const TlsSetupError& e) {
      EXPECT_EQ(e.stage(), TlsStage::Handshake);
      ASSERT_NE(c.failure, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
    }
  }
}

TEST(TlsHandshake, ClientCertificateWhenServerRequiresOne) {
  Fixture f;
  PemPair client = f.ca.issue("postgres", {});
  // One CA plays both parts here: the client trusts it for the server's certificate, and the
  // server trusts it for the client's.
  std::string client_ca = f.ca.certificate_pem();
  {
    asio::io_context io;
    UpgradeServer server(io, f.server, &client_ca);
    TlsOptions options{"localhost", true, true, f.root.impl,
                       TlsIdentity::from_pem(client.certificate, client.key).impl};
    EXPECT_EQ(run(io, upgrade_and_echo(server.port(), options)), "hello over tls\n");
  }
  {
    asio::io_context io;
    UpgradeServer server(io, f.server, &client_ca);
    TlsOptions options{"localhost", true, true, f.root.impl, nullptr};
    // TLS 1.3 reports the server's refusal on the first read after the handshake.
    EXPECT_ANY_THROW(run(io, upgrade_and_echo(server.port(), options)));
  }
}

TEST(TlsPem, RejectsTextsThatAreNotExactlyWhatIsAsked) {
  TestCa ca;
  PemPair leaf = ca.issue("leaf", {});
  PemPair other = ca.issue("other", {});
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"garbage", "not a certificate", "no start line"},
      {"a key", leaf.key, "no start line"},
      {"two certificates", leaf.certificate + ca.certificate_pem(), "expected one certificate, found 2"},
  };
  for (const auto& c : cases) {
    try {
      TlsCertificate::from_pem(c.text);
      // Reached only if from_pem accepted the text. ADD_FAILURE records that and lets the
      // remaining cases run.
      ADD_FAILURE() << c.name;
    } catch (const NetError& e) {
      EXPECT_EQ(e.kind(), NetErrorKind::Tls);
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // An identity may carry a chain, the leaf first and its issuer after it, whereas TlsCertificate
  // takes exactly one certificate. The two lines below show that the key must parse and must
  // belong to the leaf.
  EXPECT_NO_THROW(TlsIdentity::from_pem(leaf.certificate + ca.certificate_pem(), leaf.key));
  EXPECT_THROW(TlsIdentity::from_pem(leaf.certificate, other.key), NetError);
  EXPECT_THROW(TlsIdentity::from_pem(leaf.certificate, "no key"), NetError);
}

}  // namespace
}  // namespace qx::net
