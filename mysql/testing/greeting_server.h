#pragma once
// A loopback peer that accepts one connection and then never answers a client: it sends a server greeting
// (or nothing at all) and counts what the client sends after it until the client hangs up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace qx::mysql::testing {

enum class Greeting { None, Plain, OffersTls };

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
  explicit GreetingServer(Greeting greeting) : greeting_(greeting) {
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

  // Bytes received after the greeting, once the client has hung up; -1 if it did not within 30 s.
  long received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }
  // Ends the wait of a client that is still waiting: the listener and the accepted connection close.
  void hang_up() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
  }

  std::uint16_t port = 0;

 private:
  void serve() {
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    const std::string hello =
        greeting_ == Greeting::None ? "" : greeting_packet(greeting_ == Greeting::OffersTls);
    if (::send(c, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
      long total = 0;
      char buf[4096];
      pollfd p{c, POLLIN, 0};
      // Gives up after 30 s, so that received() ends even when the client never hangs up.
      for (int waits = 0; !stop_ && waits < 300; ++waits) {
        if (::poll(&p, 1, 100) != 1) continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          received_ = total;
          break;
        }
        total += n;
      }
    }
    ::close(c);
  }

  Greeting greeting_;
  int listener_ = -1;
  long received_ = -1;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace qx::mysql::testing
