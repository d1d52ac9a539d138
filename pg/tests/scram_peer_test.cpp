// A PostgreSQL peer on loopback that runs the server side of SCRAM-SHA-256 and can cheat in one way at a
// time. A real server always signs correctly, so only such a peer shows that the client checks it.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "net/testing/run.h"
#include "pg/connection.h"
#include "pg/error.h"
#include "pg/testing/wire.h"
#include "support/base64.h"
#include "support/crypto.h"

namespace qx::pg {
namespace {

using net::testing::run;
using testing::frame;
using testing::lit;

// The result borrows the string's storage, so the string must outlive every use of it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The defaults describe an honest server; a test case overrides one field to cheat in one way.
struct Cheat {
  bool foreign_nonce = false;  // a nonce of its own instead of one that extends the client's
  // Kept as text and copied unchanged into the server's first message. It does not alter the key
  // derivation in keys(), which uses 4096 rounds, so another value suits only a client that stops
  // before sending its proof.
  std::string iterations = "4096";
  bool wrong_signature = false;  // signs with a key derived from another password
};

class ScramPeer {
 public:
  ScramPeer(asio::io_context& io, std::string password, Cheat cheat)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
        password_(std::move(password)),
        cheat_(std::move(cheat)) {
    // Nothing runs until the io_context does. The coroutine uses this object's members, so the
    // peer must stay alive and in place while the context runs.
    asio::co_spawn(io, serve(), asio::detached);
  }
  // The acceptor binds to port 0, so the system picks a free port and the test has to ask for it
  // here.
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Whether the client's proof was right: the peer itself must be sound for its cheats to mean anything.
  bool proof_ok() const { return proof_ok_; }

 private:
  // Reads one frontend message and returns its body; the startup message has no type byte.
  asio::awaitable<std::string> read(asio::ip::tcp::socket& socket, bool typed) {
    // A typed message starts with one type byte and four length bytes. The loop below reads the
    // last four bytes, which are the length in both forms.
    std::string head(typed ? 5 : 4, '\0');
    co_await asio::async_read(socket, asio::buffer(head), asio::use_awaitable);
    std::uint32_t length = 0;
    // The length is big-endian: bytes 0, 0, 1, 2 give 258.
    for (std::size_t i = head.size() - 4; i < head.size(); ++i)
      length = (length << 8) | static_cast<std::uint8_t>(head[i]);
    // The length counts its own four bytes but not the type byte, so 258 leaves a body of 254.
    std::string body(length - 4, '\0');
    co_await asio::async_read(socket, asio::buffer(body), asio::use_awaitable);
    co_return body;
  }

  asio::awaitable<void> send(asio::ip::tcp::socket& socket, const std::string& bytes) {
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
  }

  // Builds an authentication message: the code as four big-endian bytes, then the data.
  static std::string auth(std::uint32_t code, std::string_view data = {}) {
    std::string body;
    for (int shift : {24, 16, 8, 0}) body += static_cast<char>(code >> shift);
    return frame('R', body + std::string(data));
  }

  asio::awaitable<void> serve() {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    // A client that rejects the server closes its connection, which makes the next read or write
    // here throw. That is an expected end, and the test judges the client's own error instead.
    try {
      co_await read(socket, false);
      // An empty name ends the list of mechanisms, hence the second NUL.
      co_await send(socket, auth(10, lit("SCRAM-SHA-256\0\0")));
      // SASLInitialResponse: mechanism, NUL, 4-byte length, then "n,," and the bare client-first-message.
      std::string initial = co_await read(socket, true);
      // Skips the NUL and the length (5), then "n,," (3). With a 13-character mechanism name the
      // bare message starts at offset 21.
      const std::string client_first_bare = initial.substr(initial.find('\0') + 5 + 3);
      const std::string client_nonce = client_first_bare.substr(client_first_bare.find(",r=") + 3);
      const std::string nonce = (cheat_.foreign_nonce ? std::string("someone-else") : client_nonce) + "srv";
      // Must encode the same salt as keys() uses, or an honest client's proof would not match.
      const std::string salt = "c2FsdHNhbHQ=";
      const std::string server_first = "r=" + nonce + ",s=" + salt + ",i=" + cheat_.iterations;
      co_await send(socket, auth(11, server_first));

      std::string client_final = co_await read(socket, true);
      const std::string without_proof = client_final.substr(0, client_final.find(",p="));
      // Both sides sign these exact bytes, so the received and sent texts are joined as they were,
      // not rebuilt from parsed fields.
      const std::string auth_message = client_first_bare + "," + server_first + "," + without_proof;
      auto proof = base64_decode(client_final.substr(client_final.find(",p=") + 3)).value();
      const auto [client_key, server_key] = keys(password_);
      Sha256Digest stored = sha256(client_key);
      Sha256Digest signature = hmac_sha256(stored, bytes_of(auth_message));
      Bytes expected(32);
      // The proof is the client key XORed with a signature made under the key's hash, so the peer
      // can compute the expected one from the password.
      for (std::size_t i = 0; i < 32; ++i) expected[i] = client_key[i] ^ signature[i];
      proof_ok_ = proof == expected;

      // The wrong signature still has the right length and encoding, so only comparing its value
      // can expose it.
      Sha256Digest signing_key = cheat_.wrong_signature ? keys(password_ + "!").second : server_key;
      Sha256Digest server_signature = hmac_sha256(signing_key, bytes_of(auth_message));
      // The signature, the login success and the idle status go out in one write, so a client that
      // skipped the check would find a complete login.
      co_await send(socket, auth(12, "v=" + base64_encode(server_signature)) + auth(0) + frame('Z', "I"));
    } catch (const std::exception&) {
    }
  }

  // Returns the client key, then the server key, both derived from one salted password.
  std::pair<Sha256Digest, Sha256Digest> keys(const std::string& password) const {
    Sha256Digest salted{};
    const std::string salt = "saltsalt";
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      4096, EVP_sha256(), static_cast<int>(salted.size()), salted.data());
    return {hmac_sha256(salted, bytes_of("Client Key")), hmac_sha256(salted, bytes_of("Server Key"))};
  }

  asio::ip::tcp::acceptor acceptor_;
  std::string password_;
  Cheat cheat_;
  bool proof_ok_ = false;
};

TEST(ScramPeer, LoginFailsUnlessTheServerProvesItKnowsThePassword) {
  struct Case {
    const char* name;
    Cheat cheat;
    std::string expected;
  } cases[] = {
      {"honest server", {}, "connected"},
      {"wrong server signature",
       {.wrong_signature = true},
       "Message error: verification failed: MAC tag mismatch"},
      {"nonce that does not extend ours",
       {.foreign_nonce = true},
       "Message error: SCRAM server nonce does not extend the client nonce"},
      {"iteration count over the cap",
       {.iterations = "1000001"},
       "Message error: SCRAM iteration count 1000001 is over the limit of 1000000"},
      {"largest iteration count",
       {.iterations = "4294967295"},
       "Message error: SCRAM iteration count 4294967295 is over the limit of 1000000"},
  };
  // A peer accepts one connection, so each case gets its own peer and context.
  for (const auto& c : cases) {
    asio::io_context io;
    ScramPeer peer(io, "pencil", c.cheat);
    PgConfig config;
    config.host = "127.0.0.1";
    config.port = peer.port();
    config.user = "alice";
    config.password = "pencil";
    // The peer takes the first message to be the startup message, so no TLS request may precede
    // it.
    config.tls_mode = PgTlsMode::Disabled;
    std::string outcome = "connected";
    try {
      run(io, PgConnection::connect(config));
    } catch (const PgError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
    // In the other cases the client should stop at the server's first message and send no proof,
    // so proof_ok() would stay false.
    if (c.expected == "connected" || c.cheat.wrong_signature) {
      EXPECT_TRUE(peer.proof_ok()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qx::pg
