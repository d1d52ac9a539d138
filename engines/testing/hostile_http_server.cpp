/*
 * Runs a loopback server whose connections each get their own thread and one kind of bad answer.
 * The acceptor thread takes a connection, counts it and starts a thread that wraps the socket in a
 * Link, reads one request, then misbehaves until the peer goes away or a wait sees the stop.
 * Shutdown travels through a pipe that is never written to: the destructor closes its write end,
 * and polls on the read end then report a hang-up. Threads share the TLS context, the pipe and the
 * listener, so these are released only after the joins.
 */
#include "engines/testing/hostile_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace qx::engines::testing {

// One accepted connection on a non-blocking socket, plain or TLS; every wait also watches the stop pipe, so
// that stopping the server ends every connection's thread.
class Link {
 public:
  // A null `tls` leaves ssl_ null, and the other methods take that as plain HTTP. The descriptor
  // is borrowed: neither SSL_set_fd nor SSL_free passes its ownership on, so the connection's
  // thread closes it after the Link is gone.
  Link(int fd, int stop, SSL_CTX* tls) : fd_(fd), stop_(stop), ssl_(tls ? SSL_new(tls) : nullptr) {
    if (ssl_) SSL_set_fd(ssl_, fd_);
  }
  ~Link() { SSL_free(ssl_); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The TLS handshake (nothing for plain HTTP); false when it fails or the server stops.
  bool handshake() {
    if (!ssl_) return true;
    for (;;) {
      // The socket is non-blocking, so SSL_accept returns early whenever it needs the peer; it is
      // called again once the wanted direction is ready.
      const int r = SSL_accept(ssl_);
      if (r == 1) return true;
      if (!wait_for(SSL_get_error(ssl_, r))) return false;
    }
  }
  // Some bytes; 0 once the peer has closed, the server stops or the connection fails.
  std::size_t read_some(char* into, std::size_t size) {
    for (;;) {
      if (ssl_) {
        const int n = SSL_read(ssl_, into, static_cast<int>(size));
        if (n > 0) return static_cast<std::size_t>(n);
        if (!wait_for(SSL_get_error(ssl_, n))) return 0;
      } else {
        const ssize_t n = ::recv(fd_, into, size, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        // Zero means an orderly close. Only a would-block error leads to a wait and another try;
        // other errors end the connection.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLIN)) return 0;
      }
    }
  }
  // Loops because a write may take only part of the bytes. When nothing was taken, `bytes` stays
  // as it was, so SSL_write is retried with the same buffer and length, as OpenSSL requires by
  // default.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      if (ssl_) {
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (!wait_for(SSL_get_error(ssl_, n))) {
          return false;
        }
      } else {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT)) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  bool wait(short events) {
    pollfd p[2] = {{fd_, events, 0}, {stop_, POLLIN, 0}};
    // No timeout: it wakes for the socket or the stop. Closing the pipe's write end sets POLLHUP,
    // which poll reports without being asked, so a nonzero revents on the pipe means stopping even
    // with nothing to read. A failed poll also ends the connection.
    return ::poll(p, 2, -1) > 0 && !p[1].revents;
  }
  bool wait_for(int ssl_error) {
    // OpenSSL's error queue belongs to the thread, and SSL_get_error consults it. The caller has
    // already classified this result, so clearing here keeps a stale entry from spoiling the next
    // one.
    ERR_clear_error();
    if (ssl_error == SSL_ERROR_WANT_READ) return wait(POLLIN);
    if (ssl_error == SSL_ERROR_WANT_WRITE) return wait(POLLOUT);
    return false;
  }

  int fd_;
  int stop_;
  SSL* ssl_;
};

namespace {

// With no Content-Length and `Connection: close`, the body runs until the connection closes, which
// is what lets it go on without end.
constexpr std::string_view kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
constexpr std::string_view kRefusalHead =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
constexpr std::string_view kGzipHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nConnection: "
    "close\r\n\r\n";

}  // namespace

// The enumerators all have a case, so "?" is reached only by a value outside them.
std::string_view hostility_name(Hostility hostility) {
  switch (hostility) {
    case Hostility::EndlessBody:
      return "endless body";
    case Hostility::GarbageBody:
      return "garbage body";
    case Hostility::GzipBomb:
      return "gzip bomb";
    case Hostility::EndlessRefusal:
      return "endless refusal";
    case Hostility::Silent:
      return "silent server";
    case Hostility::Trickle:
      return "trickle";
    case Hostility::CloseMidRequest:
      return "close during the request";
  }
  return "?";
}

HostileHttpServer::HostileHttpServer(Hostility hostility, std::optional<net::testing::PemPair> tls,
                                     bool issue_tokens)
    : hostility_(hostility), issue_tokens_(issue_tokens) {
  if (tls) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!net::testing::use_pem(tls_, *tls)) {
      SSL_CTX_free(tls_);
      throw std::runtime_error("certificate");
    }
  }
  if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // sin_port stays zero, so the system picks a free port; getsockname reads it back for port() and
  // origin().
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("listen");
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, since the loop uses the listener and the stop pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HostileHttpServer::~HostileHttpServer() {
  ::close(stop_pipe_[1]);  // every poll on the read end wakes up
  // Joined before the list is taken: once the acceptor has ended, no thread can be added behind
  // the swap.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  SSL_CTX_free(tls_);
}

// A poll result of 0 means the time ran out undisturbed; a stop or a failed poll gives false.
bool HostileHttpServer::pause(int ms) {
  pollfd p{stop_pipe_[0], POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

void HostileHttpServer::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    // Counted before any handshake or request, so connections that fail later are included.
    ++accepted_;
    // Finished threads stay in the list until the destructor joins them.
    std::lock_guard lock(threads_lock_);
    threads_.emplace_back([this, client] {
      // OpenSSL writes without MSG_NOSIGNAL: a client that hung up must fail the write, not end the process.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      {
        // The inner scope frees the TLS state before the descriptor is closed below.
        Link link(client, stop_pipe_[0], tls_);
        serve(link);
      }
      ::close(client);
    });
  }
}

std::optional<std::string> HostileHttpServer::read_request(Link& link) {
  std::string got;
  char buffer[16384];
  std::size_t body_wanted = std::string::npos;
  std::size_t head_end = std::string::npos;
  for (;;) {
    // The request is complete once the head and the declared body are in: a head of 100 bytes with
    // Content-Length 20 returns at 120 bytes. The body is dropped and the head returned in its
    // original case.
    if (head_end != std::string::npos && got.size() >= head_end + body_wanted) return got.substr(0, head_end);
    const std::size_t n = link.read_some(buffer, sizeof buffer);
    if (n == 0) return std::nullopt;
    got.append(buffer, n);
    if (head_end == std::string::npos) {
      const auto end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_end = end + 4;
      body_wanted = 0;
      std::string head = got.substr(0, end);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The search runs on a lowercased copy, as header names ignore case. The leading line break
      // keeps a name that merely ends in "content-length" from matching; the pattern is 17
      // characters long, and stoul skips the blanks after it. Without the header the body counts
      // as empty.
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
        body_wanted = std::stoul(head.substr(at + 17));
      // A TLS ClientHello to a plain server never has this shape: it is read above and never answered.
    }
  }
}

void HostileHttpServer::serve(Link& link) {
  const auto say_nothing = [&link] {
    char buffer[4096];
    while (link.read_some(buffer, sizeof buffer) > 0) {
    }
  };
  if (!link.handshake()) return;
  // Whatever comes (a request, a ClientHello) is read and never answered until the test ends.
  if (hostility_ == Hostility::Silent && !issue_tokens_) return say_nothing();
  const auto head = read_request(link);
  if (!head) return;
  // The trailing space ends the path, so "/token?x" or "/tokens" does not match and meets the
  // misbehaviour.
  if (issue_tokens_ && head->starts_with("POST /token ")) {
    constexpr std::string_view token = R"({"access_token":"tok","expires_in":3600,"token_type":"Bearer"})";
    link.send_all(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
        std::to_string(token.size()) + "\r\n\r\n" + std::string(token));
    return;
  }
  switch (hostility_) {
    case Hostility::CloseMidRequest:
      return;
    case Hostility::EndlessBody:
    case Hostility::EndlessRefusal: {
      const auto head = hostility_ == Hostility::EndlessBody ? kHead : kRefusalHead;
      if (!link.send_all(head) || !link.send_all(R"({"data":[)")) return;
      std::string rows;
      // Each row is 10 bytes, so one send carries 40,960 bytes. The array is never closed, and the
      // loop ends only when a send fails.
      for (int i = 0; i < 4096; ++i) rows += R"(["1","2"],)";
      while (link.send_all(rows)) {
      }
      return;
    }
    case Hostility::GarbageBody: {
      if (!link.send_all(kHead)) return;
      std::string garbage(64 * 1024, '\0');
      // The remainder is 0 to 126, so the bytes run from 0x80 to 0xfe: i = 1 gives 0x87, i = 18
      // gives 0xfe, i = 19 wraps to 0x86. None is ASCII.
      for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(0x80 + (i * 7) % 0x7f);
      while (link.send_all(garbage)) {
      }
      return;
    }
    case Hostility::GzipBomb: {
      if (!link.send_all(kGzipHead)) return;
      z_stream z{};
      // Window bits of 31 are 15, the largest window, plus 16, which selects the gzip wrapper.
      if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
      static const std::string blanks(1 << 20, ' ');
      std::string out(64 * 1024, '\0');
      for (bool open = true; open;) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.data()));
        z.avail_in = static_cast<uInt>(blanks.size());
        // One input block may fill the output buffer several times, so deflate repeats until the
        // block is consumed or a send fails.
        while (open && z.avail_in > 0) {
          z.next_out = reinterpret_cast<Bytef*>(out.data());
          z.avail_out = static_cast<uInt>(out.size());
          deflate(&z, Z_NO_FLUSH);
          const std::size_t made = out.size() - z.avail_out;
          // Without a flush deflate may hold its output back, so a round that made nothing sends
          // nothing.
          if (made > 0) open = link.send_all(std::string_view(out.data(), made));
        }
      }
      deflateEnd(&z);
      return;
    }
    case Hostility::Trickle: {
      if (!link.send_all(kHead)) return;
      while (pause(100) && link.send_all(" ")) {
      }
      return;
    }
    case Hostility::Silent:
      return say_nothing();
  }
}

}  // namespace qx::engines::testing
