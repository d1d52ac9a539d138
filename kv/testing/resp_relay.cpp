#include "kv/testing/resp_relay.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "kv/redis/resp.h"

namespace qx::kv::testing {
namespace {

bool write_all(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

RespRelay::RespRelay(std::string host, std::uint16_t port) : host_(std::move(host)), upstream_port_(port) {}

RespRelay::~RespRelay() = default;

void RespRelay::before_next_transaction(std::vector<std::vector<std::string>> commands) {
  std::lock_guard lock(mutex_);
  armed_ = std::move(commands);
  ran_ = false;
}

bool RespRelay::ran() const {
  std::lock_guard lock(mutex_);
  return ran_;
}

int RespRelay::connect_upstream() const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host_.c_str(), std::to_string(upstream_port_).c_str(), &hints, &found) != 0)
    throw std::runtime_error("the RESP relay cannot resolve " + host_);
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw std::runtime_error("the RESP relay cannot reach the server");
  return fd;
}

void RespRelay::run_commands(const std::vector<std::vector<std::string>>& commands) const {
  const int fd = connect_upstream();
  std::string out;
  for (const auto& c : commands) redis::append_command(out, c);
  redis::RespReader reader;
  std::size_t replies = 0;
  char buf[4096];
  bool ok = write_all(fd, out);
  while (ok && replies < commands.size()) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ok = n > 0;
    if (ok) reader.feed({reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n)});
    while (ok && reader.next()) ++replies;
  }
  ::close(fd);
  if (!ok) throw std::runtime_error("the RESP relay's own commands failed");
}

// Commands from the client are passed on one by one; the server's replies go back as they come.
void RespRelay::relay(int client) {
  bool armed = false;
  {
    std::lock_guard lock(mutex_);
    armed = !armed_.empty() && !ran_;
  }
  int server = -1;
  try {
    server = connect_upstream();
  } catch (const std::exception&) {
    return;
  }
  listener_.keep(server);
  std::thread back([client, server] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(server, buf, sizeof buf);
      if (n <= 0 || !write_all(client, std::string(buf, static_cast<std::size_t>(n)))) break;
    }
    ::shutdown(client, SHUT_RDWR);
  });
  redis::RespReader reader;
  char buf[65536];
  for (bool open = true; open;) {
    const ssize_t n = ::read(client, buf, sizeof buf);
    if (n <= 0) break;
    reader.feed({reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n)});
    while (auto command = reader.next()) {
      std::vector<std::string> words;
      for (const auto& item : command->items) words.push_back(item.text);
      if (armed && !words.empty() && words[0] == "MULTI") {
        std::vector<std::vector<std::string>> first;
        {
          std::lock_guard lock(mutex_);
          first = std::exchange(armed_, {});
        }
        armed = false;
        try {
          if (!first.empty()) {
            run_commands(first);
            std::lock_guard lock(mutex_);
            ran_ = true;
          }
        } catch (const std::exception&) {
          // ran() stays false, which the test reports.
        }
      }
      std::string out;
      redis::append_command(out, words);
      if (!write_all(server, out)) {
        open = false;
        break;
      }
    }
  }
  ::shutdown(server, SHUT_RDWR);
  back.join();
}

}  // namespace qx::kv::testing
