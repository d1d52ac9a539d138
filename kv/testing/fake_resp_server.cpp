#include "kv/testing/fake_resp_server.h"

#include <unistd.h>

#include <thread>

#include "kv/redis/resp.h"

namespace qx::kv::testing {

FakeRespServer::FakeRespServer(Answer answer) : answer_(std::move(answer)) {}

FakeRespServer::~FakeRespServer() = default;

std::vector<Command> FakeRespServer::commands() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeRespServer::forget_commands() {
  std::lock_guard lock(mutex_);
  log_.clear();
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
