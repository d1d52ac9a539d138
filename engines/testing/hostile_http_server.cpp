#include "engines/testing/hostile_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace qx::engines::testing {
namespace {

constexpr std::string_view kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
constexpr std::string_view kGzipHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n";

}  // namespace

std::string_view hostility_name(Hostility hostility) {
  switch (hostility) {
    case Hostility::EndlessBody: return "endless body";
    case Hostility::GarbageBody: return "garbage body";
    case Hostility::GzipBomb: return "gzip bomb";
    case Hostility::Silent: return "silent server";
    case Hostility::Trickle: return "trickle";
    case Hostility::CloseMidRequest: return "close during the request";
  }
  return "?";
}

HostileHttpServer::HostileHttpServer(Hostility hostility) : hostility_(hostility) {
  if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("listen");
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HostileHttpServer::~HostileHttpServer() {
  ::close(stop_pipe_[1]);  // every poll on the read end wakes up
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
}

bool HostileHttpServer::pause(int ms) {
  pollfd p{stop_pipe_[0], POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

void HostileHttpServer::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++accepted_;
    std::lock_guard lock(threads_lock_);
    threads_.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

bool HostileHttpServer::read_request(int client) {
  std::string got;
  char buffer[16384];
  std::size_t body_wanted = std::string::npos;
  std::size_t head_end = std::string::npos;
  for (;;) {
    if (head_end != std::string::npos && got.size() >= head_end + body_wanted) return true;
    pollfd p[2] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents) return false;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
    if (head_end == std::string::npos) {
      const auto end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_end = end + 4;
      body_wanted = 0;
      std::string head = got.substr(0, end);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
        body_wanted = std::stoul(head.substr(at + 17));
      // A TLS ClientHello never has this shape: it is read above and never answered.
    }
  }
}

bool HostileHttpServer::send_all(int client, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd p[2] = {{client, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents) return false;
    const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HostileHttpServer::serve(int client) {
  if (hostility_ == Hostility::Silent) {
    // Reads whatever comes (a request, a ClientHello) and says nothing until the test ends.
    char buffer[4096];
    for (;;) {
      pollfd p[2] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 || p[1].revents) return;
      if (::recv(client, buffer, sizeof buffer, 0) <= 0) return;
    }
  }
  if (!read_request(client)) return;
  switch (hostility_) {
    case Hostility::CloseMidRequest:
      return;
    case Hostility::EndlessBody: {
      if (!send_all(client, kHead) || !send_all(client, R"({"data":[)")) return;
      std::string rows;
      for (int i = 0; i < 4096; ++i) rows += R"(["1","2"],)";
      while (send_all(client, rows)) {
      }
      return;
    }
    case Hostility::GarbageBody: {
      if (!send_all(client, kHead)) return;
      std::string garbage(64 * 1024, '\0');
      for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(0x80 + (i * 7) % 0x7f);
      while (send_all(client, garbage)) {
      }
      return;
    }
    case Hostility::GzipBomb: {
      if (!send_all(client, kGzipHead)) return;
      z_stream z{};
      if (deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
      static const std::string zeros(1 << 20, '\0');
      std::string out(64 * 1024, '\0');
      for (bool open = true; open;) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        while (open && z.avail_in > 0) {
          z.next_out = reinterpret_cast<Bytef*>(out.data());
          z.avail_out = static_cast<uInt>(out.size());
          deflate(&z, Z_NO_FLUSH);
          const std::size_t made = out.size() - z.avail_out;
          if (made > 0) open = send_all(client, std::string_view(out.data(), made));
        }
      }
      deflateEnd(&z);
      return;
    }
    case Hostility::Trickle: {
      if (!send_all(client, kHead)) return;
      while (pause(100) && send_all(client, " ")) {
      }
      return;
    }
    case Hostility::Silent:
      return;
  }
}

}  // namespace qx::engines::testing
