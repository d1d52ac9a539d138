#include "kv/testing/fake_resp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "kv/redis/resp.h"

namespace qx::kv::testing {

FakeRespServer::FakeRespServer(Answer answer) : answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the fake RESP server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeRespServer::~FakeRespServer() {
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : clients_) ::close(fd);
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::vector<Command> FakeRespServer::commands() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeRespServer::forget_commands() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void FakeRespServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    clients_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeRespServer::serve(int fd) {
  redis::RespReader reader;
  bool queuing = false;
  bool watching = false;
  std::vector<Command> queued;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    reader.feed({reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n)});
    while (auto value = reader.next()) {
      Command command;
      for (const auto& item : value->items) command.push_back(item.text);
      {
        std::lock_guard lock(mutex_);
        log_.push_back(command);
      }
      const std::string name = command.empty() ? "" : command[0];
      std::string reply;
      if (name == "MULTI") {
        queuing = true;
        reply = simple("OK");
      } else if (name == "WATCH" || name == "UNWATCH") {
        watching = name == "WATCH";
        reply = simple("OK");
      } else if (name == "EXEC") {
        bool aborts = false;
        {
          std::lock_guard lock(mutex_);
          aborts = watching && abort_watched_;
        }
        if (!queuing) {
          reply = error("ERR EXEC without MULTI");
        } else if (aborts) {
          reply = nil();
        } else {
          std::vector<std::string> replies;
          for (const auto& c : queued) replies.push_back(answer_(c));
          reply = array(replies);
        }
        queuing = false;
        watching = false;
        queued.clear();
      } else if (queuing) {
        queued.push_back(command);
        reply = simple("QUEUED");
      } else {
        reply = answer_(command);
      }
      if (!send(fd, reply, command)) return;
    }
  }
}

bool FakeRespServer::send(int fd, const std::string& reply, const Command& command) {
  Pace pace;
  {
    std::lock_guard lock(mutex_);
    if (pace_of_) pace = pace_of_(command);
  }
  const std::size_t piece = pace.piece ? pace.piece : reply.size();
  // On a busy machine a sleep may end late: the pieces after it keep their times, so the rate holds.
  auto due = std::chrono::steady_clock::now();
  std::size_t at = 0;
  for (std::size_t size = std::min(pace.first, reply.size()); at < reply.size(); at += size) {
    if (at > 0) {
      due += pace.pause;
      std::this_thread::sleep_until(due);
    }
    if (at > 0 || size == 0) size = std::min(piece, reply.size() - at);
    if (::write(fd, reply.data() + at, size) != static_cast<ssize_t>(size)) return false;
  }
  return true;
}

void FakeRespServer::abort_watched_execs(bool abort) {
  std::lock_guard lock(mutex_);
  abort_watched_ = abort;
}

void FakeRespServer::trickle(std::size_t piece, std::chrono::milliseconds pause) {
  pace([piece, pause](const Command&) { return Pace{piece, pause}; });
}

void FakeRespServer::pace(std::function<Pace(const Command&)> pace_of) {
  std::lock_guard lock(mutex_);
  pace_of_ = std::move(pace_of);
}

std::string simple(const std::string& text) {
  return "+" + text + "\r\n";
}
std::string error(const std::string& text) {
  return "-" + text + "\r\n";
}
std::string integer(std::int64_t n) {
  return ":" + std::to_string(n) + "\r\n";
}
std::string bulk(const std::string& bytes) {
  return "$" + std::to_string(bytes.size()) + "\r\n" + bytes + "\r\n";
}
std::string nil() {
  return "$-1\r\n";
}
std::string array(const std::vector<std::string>& encoded_items) {
  std::string out = "*" + std::to_string(encoded_items.size()) + "\r\n";
  for (const auto& item : encoded_items) out += item;
  return out;
}

}  // namespace qx::kv::testing
