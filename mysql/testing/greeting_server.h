#pragma once
// A loopback peer that accepts one connection and then never answers a client in full: it sends a server
// greeting (or nothing at all), or completes the TLS handshake too, and counts what the client sends after it
// until the client hangs up. A trickling peer drips the answer it would otherwise withhold instead: a header
// that declares far more than ever comes, then one byte at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/testing/cert_factory.h"

namespace qx::mysql::testing {

// TlsUp offers TLS and completes the handshake that the client starts; the login reply is what it withholds.
enum class Greeting { None, Plain, OffersTls, TlsUp };

// A protocol-10 greeting: protocol 41, secure connection and plugin authentication, CLIENT_SSL when asked.
inline std::string greeting_packet(bool offers_tls) {
  const std::uint32_t caps =
      0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | (offers_tls ? 0x800 : 0);
  std::string p;
  p += '\x0a';
  p += std::string("5.5.5-10.11.0-fake") + '\0';
  p += std::string("\x01\x00\x00\x00", 4);  // connection id
  p += "abcdefgh";                          // scramble, first part
  p += '\0';
  p += static_cast<char>(caps & 0xff);
  p += static_cast<char>((caps >> 8) & 0xff);
  p += '\x2d';                      // utf8mb4
  p += std::string("\x02\x00", 2);  // status: autocommit
  p += static_cast<char>((caps >> 16) & 0xff);
  p += static_cast<char>((caps >> 24) & 0xff);
  p += '\x15';  // scramble length 21
  p += std::string(10, '\0');
  p += std::string("ijklmnopqrst") + '\0';  // scramble, second part
  p += std::string("mysql_native_password") + '\0';
  std::string packet;
  packet += static_cast<char>(p.size() & 0xff);
  packet += static_cast<char>((p.size() >> 8) & 0xff);
  packet += '\0';
  packet += '\0';  // sequence 0
  return packet + p;
}

class GreetingServer {
 public:
  // With a `drip`, the next answer trickles, one byte each `drip`: without a greeting, the greeting itself
  // (a packet header declaring 65,535 bytes); after a plain greeting, the login reply to the client's first
  // packet (the same header, sequence 2); after a greeting that offers TLS, the handshake's first record
  // (a record header declaring 16 KiB); over TLS, the login reply (sequence 3), a record for each byte.
  explicit GreetingServer(Greeting greeting, std::chrono::milliseconds drip = {})
      : greeting_(greeting), drip_(drip) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0)
      throw std::runtime_error("listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~GreetingServer() {
    hang_up();
    thread_.join();
    ::close(listener_);
  }
  GreetingServer(const GreetingServer&) = delete;
  GreetingServer& operator=(const GreetingServer&) = delete;

  // Bytes received after the greeting, once the client has hung up; -1 if it did not in time.
  long received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }
  // Whether a client has connected, waiting up to `patience` for one.
  bool accepted(std::chrono::milliseconds patience) {
    std::unique_lock lock(accepted_mutex_);
    return accepted_seen_.wait_for(lock, patience, [this] { return accepted_; });
  }
  // Ends the wait of a client that is still waiting: the listener and the accepted connection close.
  void hang_up() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
  }

  std::uint16_t port = 0;

 private:
  std::string trickle_header() const {
    switch (greeting_) {
      case Greeting::None:
        return std::string("\xff\xff\x00\x00", 4);
      case Greeting::Plain:
        return std::string("\xff\xff\x00\x02", 4);
      case Greeting::OffersTls:
        return std::string("\x16\x03\x03\x40\x00", 5);
      case Greeting::TlsUp:
        return std::string("\xff\xff\x00\x03", 4);
    }
    return {};
  }

  // Reads the client's TLS request and completes the handshake it starts; the session, or null.
  static SSL* accept_tls(int c) {
    // A TLS write to a client that has hung up must fail, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    timeval limit{10, 0};  // a client that stalls here fails the test instead of holding the peer
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char request[36];  // header and 32 bytes: capabilities, packet size, character set, filler
    for (std::size_t at = 0; at < sizeof request;) {
      const ssize_t n = ::recv(c, request + at, sizeof request - at, 0);
      if (n <= 0) return nullptr;
      at += static_cast<std::size_t>(n);
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL* ssl = nullptr;
    if (ctx && net::testing::use_pem(ctx, net::testing::self_signed("127.0.0.1"))) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c);
      char login[4096];
      if (SSL_accept(ssl) != 1 || SSL_read(ssl, login, sizeof login) <= 0) {
        SSL_free(ssl);
        ssl = nullptr;
      }
    }
    SSL_CTX_free(ctx);
    return ssl;
  }

  void serve() {
    using clock = std::chrono::steady_clock;
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    {
      std::lock_guard lock(accepted_mutex_);
      accepted_ = true;
    }
    accepted_seen_.notify_all();
    const bool trickles = drip_.count() > 0;
    const std::string hello =
        greeting_ == Greeting::None ? "" : greeting_packet(greeting_ != Greeting::Plain);
    SSL* ssl = nullptr;
    auto send = [&](const std::string& bytes) {
      if (ssl)
        return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
      return ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
    bool dripping = false;  // the header is out; a byte follows each drip
    auto next_drip = clock::now();
    auto start_trickle = [&] {
      dripping = send(trickle_header());
      next_drip = clock::now() + drip_;
    };
    bool greeted = send(hello);
    if (greeted && greeting_ == Greeting::TlsUp) greeted = (ssl = accept_tls(c)) != nullptr;
    if (greeted) {
      if (trickles && (greeting_ == Greeting::None || greeting_ == Greeting::TlsUp)) start_trickle();
      long total = 0;
      char buf[4096];
      pollfd p{c, POLLIN, 0};
      // Gives up after 30 s (a trickling peer after 120 s, past a real-length time-out), so that received()
      // ends even when the client never hangs up.
      const auto give_up = clock::now() + std::chrono::seconds(trickles ? 120 : 30);
      while (!stop_ && clock::now() < give_up) {
        if (dripping && clock::now() >= next_drip) {
          if (!send(std::string(1, '\0'))) break;
          next_drip += drip_;
        }
        if (::poll(&p, 1, dripping ? std::clamp<int>(static_cast<int>(drip_.count()), 1, 100) : 100) != 1)
          continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          received_ = total;
          break;
        }
        total += n;
        if (trickles && !dripping) start_trickle();
      }
    }
    if (ssl) SSL_free(ssl);
    ::close(c);
  }

  Greeting greeting_;
  std::chrono::milliseconds drip_;
  int listener_ = -1;
  long received_ = -1;
  std::atomic<bool> stop_ = false;
  std::mutex accepted_mutex_;
  std::condition_variable accepted_seen_;
  bool accepted_ = false;
  std::thread thread_;
};

}  // namespace qx::mysql::testing
