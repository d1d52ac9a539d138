/*
 * Runs a small TDS server on the loopback interface. The constructor prepares TLS, binds a port
 * and starts the accept thread, which gives each connection a thread of its own in serve(). There
 * a Channel carries the bytes through the phases in fixed order: prelogin, TLS handshake, login,
 * then a loop that records a request and answers it from a script or a built-in reply. Channel
 * cuts messages into packets and passes TLS data through memory buffers, so the handshake can be
 * wrapped in packets while later records go out bare. The connection threads and the test share
 * the logins, requests, scripts and open sockets under lock_.
 */
#include "tds/testing/fake_server.h"

#include <arpa/inet.h>
#include <gssapi/gssapi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "net/testing/cert_factory.h"
#include "tds/known_certs.h"
#include "tds/testing/fake_catalog.h"
#include "tds/testing/tokens.h"
#include "tds/types.h"

namespace qx::tds::testing {

// Keeps the OpenSSL type out of the header. SSL_CTX_free accepts null, so an Impl whose context
// was never created can be destroyed too.
struct FakeTdsServer::Impl {
  SSL_CTX* ctx = nullptr;
  ~Impl() { SSL_CTX_free(ctx); }
};

namespace {

// Also thrown for impossible lengths in the client's data. serve() catches it and returns, which
// ends that connection without a report.
struct Closed {};  // the peer went away or the test dropped the connection

// A view without a copy: the string has to outlive the span.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Needs four bytes from `at` on; the callers see to that. Each char goes through uint8_t first, or
// a byte such as 0xD0 would be sign-extended and spoil the higher ones. The top byte is widened to
// 32 bits unsigned because shifting it as an int could reach the sign bit. Bytes 00 10 00 00 give
// 4096.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8) |
         (static_cast<std::uint8_t>(s[at + 2]) << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 3])} << 24);
}
std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                    (static_cast<std::uint8_t>(s[at + 1]) << 8));
}

// One client connection: plain, then TLS through memory BIOs, with the handshake framed in PRELOGIN packets.
class Channel {
 public:
  // The descriptor is borrowed: the thread in accept_loop() closes it after serve() has returned.
  explicit Channel(int fd) : fd_(fd) {}
  // SSL_free also frees both BIOs, which SSL_set_bio handed over, and does nothing for a
  // connection that never reached TLS.
  ~Channel() { SSL_free(ssl_); }

  // send() may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a vanished
  // peer into an error return; without it SIGPIPE would end the whole test process.
  void raw_write(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) throw Closed{};
      at += static_cast<std::size_t>(n);
    }
  }
  // Blocks until exactly `n` bytes are there. A result of 0 is the peer's orderly end and, like an
  // error, becomes Closed.
  std::string raw_read(std::size_t n) {
    std::string out(n, '\0');
    std::size_t at = 0;
    while (at < n) {
      ssize_t got = ::recv(fd_, out.data() + at, n - at, 0);
      if (got <= 0) throw Closed{};
      at += static_cast<std::size_t>(got);
    }
    return out;
  }

  // Runs the server side of the handshake. OpenSSL never touches the socket: this loop feeds in_
  // with the bodies of the client's packets and flush() sends what collects in out_.
  void start_tls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // An empty input buffer then counts as "try again", so OpenSSL reports SSL_ERROR_WANT_READ
    // instead of the end of the stream.
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
    framed_ = true;
    for (;;) {
      int rc = SSL_do_handshake(ssl_);
      // Flushed before the result is looked at: the client waits for these bytes both when more
      // input is wanted and when the handshake has just finished.
      flush();
      if (rc == 1) break;
      if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) throw Closed{};
      std::string header = raw_read(8);
      // The header holds the packet's total length, high byte first, its own 8 bytes included:
      // 0x01 0x2C is 300, so 292 bytes of handshake data follow.
      std::size_t length = (static_cast<std::uint8_t>(header[2]) << 8) | static_cast<std::uint8_t>(header[3]);
      if (length < 8) throw Closed{};
      std::string body = raw_read(length - 8);
      BIO_write(in_, body.data(), static_cast<int>(body.size()));
    }
    // From here on TLS records travel bare and the packets are inside them, the reverse of the
    // handshake.
    framed_ = false;
  }

  // Returns exactly `n` decrypted bytes. When OpenSSL runs dry, whatever the socket has is fed to
  // it; bytes beyond this call's need stay buffered in OpenSSL or in_ for the next one.
  std::string read(std::size_t n) {
    if (!ssl_) return raw_read(n);
    std::string out(n, '\0');
    std::size_t at = 0;
    while (at < n) {
      std::size_t got = 0;
      int rc = SSL_read_ex(ssl_, out.data() + at, n - at, &got);
      if (rc == 1) {
        at += got;
        continue;
      }
      if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) throw Closed{};
      char buffer[16384];
      ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
      if (r <= 0) throw Closed{};
      BIO_write(in_, buffer, static_cast<int>(r));
    }
    return out;
  }

  // Each call with data starts a new TLS record, which is what lets write_message() control the
  // record sizes through its pieces.
  void write(const std::string& bytes) {
    if (!ssl_) return raw_write(bytes);
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl_, bytes.data() + at, bytes.size() - at, &n) != 1) throw Closed{};
      at += n;
      flush();
    }
  }

  // One whole message: its packet type and payload.
  std::pair<std::uint8_t, std::string> read_message() {
    std::string payload;
    for (;;) {
      std::string header = read(8);
      std::size_t length = (static_cast<std::uint8_t>(header[2]) << 8) | static_cast<std::uint8_t>(header[3]);
      if (length < 8) throw Closed{};
      payload += read(length - 8);
      // Bit 0 of the status byte marks the last packet of a message. Until it shows up the
      // payloads are joined; the type returned is that of the last packet.
      if (header[1] & 1) return {static_cast<std::uint8_t>(header[0]), payload};
    }
  }

  // 1 MiB. The test comes after a packet has been added, so a write can exceed this by part of a
  // packet.
  static constexpr std::size_t kWriteAt = 1 << 20;

  // `packet_size` includes the 8-byte header and must lie between 9 and 65535. With 4096 a payload
  // of 10000 bytes becomes packets carrying 4088, 4088 and 1824 bytes. With `unfinished` no packet
  // gets the end-of-message bit, so a later call can continue the same message; packet ids start
  // again at 1 in each call.
  void write_message(std::uint8_t type, std::string_view payload, std::size_t packet_size,
                     std::size_t write_piece = 0, bool unfinished = false) {
    std::string out;
    std::size_t room = packet_size - 8;
    std::size_t at = 0;
    std::uint8_t id = 1;
    // The body runs at least once: an empty payload still sends one bare header, without which the
    // client would see no message end.
    do {
      std::size_t n = std::min(room, payload.size() - at);
      bool last = at + n == payload.size() && !unfinished;
      auto length = static_cast<std::uint16_t>(n + 8);
      out += static_cast<char>(type);
      out += static_cast<char>(last ? 1 : 0);
      out += static_cast<char>(length >> 8);
      out += static_cast<char>(length);
      // The explicit length keeps the leading zero byte, at which a plain literal would end.
      out += std::string("\x00\x34", 2);
      out += static_cast<char>(id++);
      out += '\0';
      out.append(payload, at, n);
      at += n;
      // A large reply goes out as it is framed, so its first rows do not wait for its last packet.
      if (write_piece == 0 && out.size() >= kWriteAt) {
        write(out);
        out.clear();
      }
    } while (at < payload.size());
    if (write_piece == 0) return write(out);
    // Pieces ignore packet borders: with a piece of 3 bytes even an 8-byte header is spread over
    // three records. The whole reply is collected first in this mode.
    for (std::size_t from = 0; from < out.size(); from += write_piece) write(out.substr(from, write_piece));
  }

 private:
  // Empties out_ onto the socket, in PRELOGIN packets during the handshake and unchanged
  // afterwards.
  void flush() {
    char buffer[16384];
    while (BIO_ctrl_pending(out_) > 0) {
      int n = BIO_read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::string bytes(buffer, static_cast<std::size_t>(n));
      if (!framed_) {
        raw_write(bytes);
        continue;
      }
      // A packet of 4096 bytes has room for 4088, so 5000 bytes of handshake data go out as 4088
      // and 912. Each packet is marked as a complete message.
      for (std::size_t at = 0; at < bytes.size(); at += 4096 - 8) {
        std::string part = bytes.substr(at, 4096 - 8);
        auto length = static_cast<std::uint16_t>(part.size() + 8);
        std::string packet = {0x12, 0x01, static_cast<char>(length >> 8), static_cast<char>(length), 0, 0,
                              0,    0};
        raw_write(packet + part);
      }
    }
  }

  int fd_;
  // Null until start_tls(); read() and write() go by it to choose between plain and encrypted
  // traffic.
  SSL* ssl_ = nullptr;
  // Ciphertext from the client waits in in_, ciphertext for it in out_. Both belong to ssl_ once
  // it is set up.
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  bool framed_ = false;
};

// Walks the option table of the client's PRELOGIN: entries of 5 bytes (token, offset and length,
// high byte first) up to 0xFF. Token 1 points to the encryption byte. A client that sends none
// counts as 2, not supported, and serve() then refuses it.
std::uint8_t client_encryption(const std::string& p) {
  for (std::size_t at = 0; at + 5 <= p.size() && static_cast<std::uint8_t>(p[at]) != 0xFF; at += 5) {
    std::size_t offset = (static_cast<std::uint8_t>(p[at + 1]) << 8) | static_cast<std::uint8_t>(p[at + 2]);
    if (p[at] == 0x01 && offset < p.size()) return static_cast<std::uint8_t>(p[offset]);
  }
  return 2;
}

std::string prelogin_answer(std::uint8_t encryption) {
  std::string data_version = std::string("\x10\x00\x07\xD0\x00\x00", 6);
  std::string out;
  // The table comes before the data: three entries of 5 bytes and the terminator put the first
  // value at offset 16, the encryption byte at 22 and the last at 23. Another option has to change
  // the 3 here.
  std::uint16_t offset = 3 * 5 + 1;
  // Writes one table entry and moves the offset past its value, so the values at the end must
  // follow the order of these calls.
  auto option = [&](char token, std::uint16_t length) {
    out += token;
    out += static_cast<char>(offset >> 8);
    out += static_cast<char>(offset);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length);
    offset = static_cast<std::uint16_t>(offset + length);
  };
  option(0x00, 6);
  option(0x01, 1);
  option(0x04, 1);
  out += '\xFF';
  return out + data_version + static_cast<char>(encryption) + '\0';
}

// Reads a text of the login record through its slot: a 16-bit offset from the start of the
// payload, then a length in UTF-16 units, hence the doubling.
std::string field(const std::string& p, std::size_t slot, bool scrambled = false) {
  std::size_t offset = le16(p, slot);
  std::size_t chars = le16(p, slot + 2);
  if (offset + chars * 2 > p.size()) throw Closed{};
  std::string bytes = p.substr(offset, chars * 2);
  if (scrambled)
    for (auto& c : bytes) {
      // Undoes the client's password scrambling in reverse: XOR first, then the swap of the half
      // bytes. The letter a (0x61) arrives as 0xB3; XOR 0xA5 gives 0x16, swapped 0x61.
      auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ 0xA5);
      c = static_cast<char>((b >> 4) | (b << 4));
    }
  return decode_utf16(span_of(bytes));
}

LoginRecord parse_login(const std::string& p) {
  // The fixed part of the record is 94 bytes. This one check covers the fixed offsets below and
  // those in sspi_of(), which therefore has to run after it.
  if (p.size() < 94) throw Closed{};
  LoginRecord login;
  login.tds_version = le32(p, 4);
  login.packet_size = le32(p, 8);
  login.integrated = (static_cast<std::uint8_t>(p[25]) & 0x80) != 0;
  login.readonly_intent = (static_cast<std::uint8_t>(p[26]) & 0x20) != 0;
  login.host_name = field(p, 36);
  login.user = field(p, 40);
  login.password = field(p, 44, true);
  login.app_name = field(p, 48);
  login.server_name = field(p, 52);
  login.library = field(p, 60);
  login.database = field(p, 68);
  return login;
}

std::string sspi_of(const std::string& p) {
  std::size_t offset = le16(p, 78);
  std::size_t length = le16(p, 80);
  // 0xFFFF in the short length says that the real one is in the 32-bit field at 90. Unlike the
  // text fields, this length counts bytes.
  if (length == 0xFFFF) length = le32(p, 90);
  if (offset + length > p.size()) throw Closed{};
  return p.substr(offset, length);
}

// The text of a SQL batch, or of sp_executesql's first parameter; the transaction descriptor.
Request parse_request(std::uint8_t type, const std::string& p) {
  Request request{type == 0x01 ? Request::Batch : Request::Rpc, "", 0};
  std::size_t headers = le32(p, 0);
  // 22 bytes are the total length (4), the header's length (4) and type (2), the descriptor (8)
  // and the request count (4). So the descriptor starts at 10, provided its header comes first.
  if (headers >= 22)
    request.transaction = static_cast<std::uint64_t>(le32(p, 10)) | (std::uint64_t{le32(p, 14)} << 32);
  // Throws std::out_of_range when the length points past the payload; serve() then ends the
  // connection.
  std::string rest = p.substr(headers);
  if (type == 0x01) {
    request.text = decode_utf16(span_of(rest));
    return request;
  }
  // 0xFFFF in place of a name length announces a procedure number, and 10 is sp_executesql. Other
  // calls get a placeholder text, so they are still recorded and normally answered with a syntax
  // error.
  if (le16(rest, 0) != 0xFFFF || le16(rest, 2) != 10) {
    request.text = "<unsupported procedure>";
    return request;
  }
  // Skips the marker, the procedure number and the option flags, two bytes each. What follows is
  // the first parameter.
  std::size_t at = 6;
  at += 1 + static_cast<std::uint8_t>(rest[at]) * 2;  // name
  at += 1;                                            // status
  if (static_cast<std::uint8_t>(rest[at]) != 0xE7) throw Closed{};
  std::uint16_t max = le16(rest, at + 1);
  // Past the type byte and the maximum length (3) and the collation (5).
  at += 3 + 5;
  std::string bytes;
  // A maximum of 0xFFFF means the value comes in chunks: an 8-byte total, which is skipped, then
  // chunks with a 4-byte length each until a length of 0. Shorter types have a single 2-byte
  // length in bytes.
  if (max == 0xFFFF) {
    at += 8;
    for (;;) {
      std::uint32_t chunk = le32(rest, at);
      at += 4;
      if (chunk == 0) break;
      bytes += rest.substr(at, chunk);
      at += chunk;
    }
  } else {
    std::uint16_t n = le16(rest, at);
    bytes = rest.substr(at + 2, n);
  }
  request.text = decode_utf16(span_of(bytes));
  return request;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// The built-in answers match the text upper-cased, without surrounding white space.
std::string upper(std::string s) {
  s = trim(std::move(s));
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The one transaction descriptor this server hands out: the new value when a transaction begins,
// the old one when it ends. A client that returns it in its headers shows up in
// Request::transaction as 0x0700000000000001.
const std::string kDescriptor = std::string("\x01\x00\x00\x00\x00\x00\x00\x07", 8);

}  // namespace

FakeTdsServer::FakeTdsServer(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  // In TLS 1.2 no handshake message follows the point where both sides are done, so both switch
  // from wrapped to bare records at the same place. TLS 1.3 sends session tickets after it.
  SSL_CTX_set_max_proto_version(impl_->ctx, TLS1_2_VERSION);
  if (!options_.certificate_pem.empty() &&
      !net::testing::use_pem(impl_->ctx, {options_.certificate_pem, options_.key_pem}))
    throw std::runtime_error("fake TDS server: bad certificate or key");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one and servers can run side by side;
  // getsockname() reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("fake TDS server: cannot listen");
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // Last, because the thread uses the listener and its connections use the TLS context.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// SHA-256 over the first certificate in the PEM text, in its DER form. Throws when the options
// hold no readable certificate.
std::string FakeTdsServer::certificate_fingerprint() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(options_.certificate_pem.data(), static_cast<int>(options_.certificate_pem.size())),
      BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  std::array<std::uint8_t, 32> digest{};
  unsigned int n = 0;
  if (!cert || X509_digest(cert.get(), EVP_sha256(), digest.data(), &n) != 1)
    throw std::runtime_error("fake TDS server: no certificate to fingerprint");
  return fingerprint_text(digest);
}

void FakeTdsServer::trust_in(const std::filesystem::path& file, const std::string& host) const {
  record_certificate(file, host, port_, certificate_fingerprint());
}

// The order matters. Shutting the listener down ends accept_loop(), and joining it first means no
// connection can appear after drop_all(). The connection threads are then joined without the lock,
// since each takes it on its way out; holding it would deadlock. A Reply::hold that is still
// waiting delays this destructor.
FakeTdsServer::~FakeTdsServer() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  drop_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::vector<LoginRecord> FakeTdsServer::logins() const {
  std::lock_guard guard(lock_);
  return logins_;
}

std::vector<Request> FakeTdsServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Counts since the server started, not since the call: with three requests already recorded,
// waiting for 3 returns at once.
bool FakeTdsServer::wait_requests(std::size_t n, int seconds) const {
  std::unique_lock guard(lock_);
  return arrived_.wait_for(guard, std::chrono::seconds(seconds), [&] { return requests_.size() >= n; });
}

// A second script for the same text replaces the first. A connection still sending the old reply
// holds its own reference to it.
void FakeTdsServer::script(const std::string& text, Reply reply) {
  std::lock_guard guard(lock_);
  scripts_[text] = std::make_shared<const Reply>(std::move(reply));
}

// Shuts the sockets down but leaves closing to their threads: a blocked recv() returns and ends in
// Closed, and no descriptor number can be reused while its thread still works with it.
void FakeTdsServer::drop_all() {
  std::lock_guard guard(lock_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void FakeTdsServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard guard(lock_);
    open_.insert(fd);
    // Finished threads stay in the list until the destructor joins them. The descriptor is removed
    // and closed under one lock, so drop_all() cannot hit a number that already belongs to
    // something else.
    threads_.emplace_back([this, fd] {
      serve(fd);
      std::lock_guard inner(lock_);
      open_.erase(fd);
      ::close(fd);
    });
  }
}

// Speaks for one connection from start to end. Each return, and each exception caught at the
// bottom, leads back to the thread that closes the socket.
void FakeTdsServer::serve(int fd) {
  Channel channel(fd);
  try {
    auto [type, prelogin] = channel.read_message();
    if (type != 0x12) return;
    std::uint8_t asked = client_encryption(prelogin);
    channel.write_message(0x04, prelogin_answer(options_.encryption), 4096);
    // The server must offer encryption (1 on, 3 required) and the client must be capable of it.
    // With the default 3, a client that asked for 1 goes on to TLS, one that said 2 is turned
    // away.
    bool encrypt = (options_.encryption == 1 || options_.encryption == 3) && asked != 2;
    if (!encrypt) {
      // Refused, or a client that goes on without encryption: this server serves no plain logins.
      channel.raw_read(1);
      return;
    }
    channel.start_tls(impl_->ctx);

    auto [login_type, body] = channel.read_message();
    if (login_type != 0x10) return;
    LoginRecord login = parse_login(body);
    // A request of 0 means the default 4096; 100 becomes 512 and 40000 becomes 32767.
    std::size_t packet_size =
        std::clamp<std::size_t>(login.packet_size ? login.packet_size : 4096, 512, 32767);
    std::string sspi_answer;
    bool accepted = false;
    // A single round: a context that is not complete after the client's first token counts as
    // refused. An integrated login without the kerberos option matches neither branch and is
    // refused as well.
    if (login.integrated && options_.kerberos) {
      std::string token = sspi_of(body);
      gss_ctx_id_t context = GSS_C_NO_CONTEXT;
      gss_buffer_desc in{token.size(), token.data()};
      gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
      gss_name_t source = GSS_C_NO_NAME;
      OM_uint32 minor = 0;
      OM_uint32 major =
          gss_accept_sec_context(&minor, &context, GSS_C_NO_CREDENTIAL, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                 &source, nullptr, &out, nullptr, nullptr, nullptr);
      if (major == GSS_S_COMPLETE) {
        accepted = true;
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        gss_display_name(&minor, source, &name, nullptr);
        login.principal.assign(static_cast<const char*>(name.value), name.length);
        gss_release_buffer(&minor, &name);
        sspi_answer.assign(static_cast<const char*>(out.value), out.length);
      }
      gss_release_buffer(&minor, &out);
      if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
      if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    } else if (!login.integrated) {
      accepted = login.user == options_.user && login.password == options_.password;
    }
    {
      // Recorded before the verdict, so logins() also lists refused attempts, while logins_count_
      // counts accepted ones.
      std::lock_guard guard(lock_);
      logins_.push_back(login);
    }
    if (!accepted) {
      channel.write_message(0x04, failure(18456, "Login failed for user '" + login.user + "'.", 14),
                            packet_size);
      // Waits for the client to hang up or send something, so the connection is not closed right
      // behind the error message.
      channel.raw_read(1);
      return;
    }
    // Counted before the answer goes out: a client that has its answer will find the count already
    // raised.
    ++logins_count_;
    std::string database = login.database.empty() ? "master" : login.database;
    std::string reply;
    if (!sspi_answer.empty())
      reply += "\xED" + u16(static_cast<std::uint16_t>(sspi_answer.size())) + sspi_answer;
    // The changes reported are the database (1), the collation (7) and the packet size (4). This
    // answer is already cut to the new size.
    reply += envchange_text(1, database, "master") + envchange_bytes(7, latin1_collation(), "") +
             message(false, 5701, 2, 0, "Changed database context to '" + database + "'.", "FAKE", "", 1) +
             loginack("Fake TDS Server") + envchange_text(4, std::to_string(packet_size), "4096");
    if (options_.routing) reply += envchange_routing(options_.routing->first, options_.routing->second);
    reply += done(0, 0);
    channel.write_message(0x04, reply, packet_size);

    // Belongs to this connection and follows the built-in answers; a scripted BEGIN or COMMIT does
    // not change it.
    bool in_transaction = false;
    for (;;) {
      auto [kind, payload] = channel.read_message();
      if (kind == 0x06) {  // attention
        // Status 0x20 acknowledges the cancel. This thread does not read while it sends, so an
        // attention that arrives during a reply is acknowledged after it.
        channel.write_message(0x04, done(0x20, 0), packet_size);
        continue;
      }
      if (kind != 0x01 && kind != 0x03) return;
      Request request = parse_request(kind, payload);
      // Takes a reference under the lock and sends without it, so a long or held reply does not
      // stall other connections.
      std::shared_ptr<const Reply> scripted;
      {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
        arrived_.notify_all();
        // Exactly the text, else the text without the line ends that command-line clients add.
        auto found = scripts_.find(request.text);
        // A script for "SELECT 1" also answers "SELECT 1" followed by a line end. Case still
        // counts here, unlike in the built-in answers.
        if (found == scripts_.end()) found = scripts_.find(trim(request.text));
        if (found != scripts_.end()) scripted = found->second;
      }
      std::string tokens;
      std::string text = upper(request.text);
      if (scripted) {
        if (scripted->drop) return;
        if (scripted->silent) continue;
        tokens.clear();
      } else if (text == "SELECT @@VERSION;") {
        // The type is nvarchar with a maximum of 256 bytes (00 01, low byte first). The cell is
        // its length in bytes, then the text.
        tokens = result({{"", std::string("\xE7\x00\x01", 3) + latin1_collation()}},
                        {{u16(static_cast<std::uint16_t>(utf16("Fake TDS Server 16.0").size())) +
                          utf16("Fake TDS Server 16.0")}});
      } else if (text == "SELECT SUSER_NAME();") {
        std::string who = utf16(login.integrated ? login.principal : login.user);
        tokens = result({{"", std::string("\xE7\x00\x01", 3) + latin1_collation()}},
                        {{u16(static_cast<std::uint16_t>(who.size())) + who}});
      } else if (text == "BEGIN TRANSACTION") {
        in_transaction = true;
        tokens = envchange_bytes(8, kDescriptor, "") + done(0, 0);
      } else if (text == "COMMIT TRANSACTION") {
        in_transaction = false;
        tokens = envchange_bytes(9, "", kDescriptor) + done(0, 0);
      } else if (text == "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION") {
        // Outside a transaction the statement succeeds but changes nothing, so no descriptor is
        // reported as ended.
        tokens = in_transaction ? envchange_bytes(10, "", kDescriptor) + done(0, 0) : done(0, 0);
        in_transaction = false;
      } else if (auto catalog = catalog_reply(request.text, database)) {
        tokens = *catalog;
      } else if (text == "SELECT * FROM ALL_TYPES") {
        tokens = type_cases_reply();
      } else if (text == "SELECT * FROM DBLIB_TYPES") {  // what the DB-Library can show
        tokens = type_cases_reply({"c_guid", "c_variant", "c_xml", "c_date", "c_time", "c_time0",
                                   "c_datetime2", "c_datetimeoffset"});
      } else if (text.starts_with("SET ") || text.starts_with("USE ")) {
        // Acknowledged without any effect.
        tokens = done(0, 0);
      } else {
        tokens = failure(102, "Incorrect syntax near '" + request.text.substr(0, 20) + "'.", 15);
      }
      // An RPC's return status and DONEPROC follow the reply in its last packet.
      const std::string tail = request.kind == Request::Rpc ? "\x79" + u32(0) + done(0, 0, 0xFE) : "";
      // The script counts payload bytes while write_message() counts whole packets, hence the 8: a
      // payload of 1 gives packets of 9 bytes.
      std::size_t size = scripted && scripted->packet_payload ? scripted->packet_payload + 8 : packet_size;
      if (!scripted) {
        channel.write_message(0x04, tokens + tail, size);
        continue;
      }
      // A view into the scripted reply, which `scripted` keeps alive until the sending is done.
      std::string_view body = scripted->tokens;
      // The first part goes out without an end of message, so the client sees an incomplete reply
      // while hold() blocks this thread. `hold_after` must not exceed the length of the tokens, as
      // remove_prefix() requires.
      if (scripted->hold) {
        channel.write_message(0x04, body.substr(0, scripted->hold_after), size, 0, true);
        scripted->hold();
        body.remove_prefix(scripted->hold_after);
      }
      // A batch has no tail, and an unfinished reply must not get one, because the tail's packet
      // would end the message.
      if (tail.empty() || scripted->unfinished) {
        channel.write_message(0x04, body, size, scripted->write_piece, scripted->unfinished);
      } else {
        // The reply as it is (a bench's may be a gigabyte), then the tail.
        channel.write_message(0x04, body, size, scripted->write_piece, true);
        channel.write_message(0x04, tail, size, scripted->write_piece);
      }
    }
  } catch (const Closed&) {
  } catch (const std::exception&) {
  }
}

}  // namespace qx::tds::testing
