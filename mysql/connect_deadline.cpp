#include "mysql/connect_deadline.h"

#include <errmsg.h>
#include <fcntl.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "support/timeout.h"

namespace qx::mysql {
namespace {

using Clock = std::chrono::steady_clock;

// A connect in progress: one deadline over its whole way in. The library's own limit applies to each wait
// and each read anew, so a server that drips its answers a byte at a time would renew it without end. Two
// things keep the deadline: every wait of the library goes through bounded_io_wait, which ends it there;
// and the TLS handshake, which reads the socket itself with only that per-read limit, is cut short by the
// deadline thread (Deadlines), which shuts the socket down at the deadline.
class Connecting {
 public:
  Connecting(MYSQL* m, Clock::duration limit);
  ~Connecting();
  Connecting(const Connecting&) = delete;
  Connecting& operator=(const Connecting&) = delete;

  // The library's socket, seen at a wait on the connecting thread, where it is open. A duplicate is kept for
  // the deadline: whatever the library closes meanwhile, the shutdown never reaches another socket. A new
  // socket (the next address tried) may reuse the number of a closed one, so sockets are told apart by inode.
  void saw_socket(int fd);
  // Leaves the deadline's watch; whether the deadline had passed and had shut the socket down.
  bool finish();
  // At the deadline, on the deadline thread.
  void expire();

  MYSQL* const m;
  const Clock::time_point deadline;
  // The answer awaited when a wait met the deadline.
  std::optional<std::string_view> step_at_deadline;

 private:
  std::mutex mutex_;
  bool watched_ = true;
  bool expired_ = false;
  int socket_ = -1;  // the duplicate
};

// The deadlines of every connect in progress, kept by one thread, started with the first connect and kept for
// the process: a thread per connect cost more than a connect to a local server.
class Deadlines {
 public:
  static Deadlines& shared() {
    static Deadlines* const deadlines = new Deadlines;  // never destroyed: its thread runs to the exit
    return *deadlines;
  }

  void watch(Connecting* c) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    pending_.emplace(c->deadline, c);
    // Connects share one limit, so a new deadline is almost always later than the one the thread sleeps
    // until: it is woken only for a nearer one, not at every connect.
    if (c->deadline < sleeping_until_) woken_.notify_one();
  }

  // Once this returns, the thread no longer touches `c`.
  void unwatch(Connecting* c) {
    std::lock_guard lock(mutex_);
    pending_.erase({c->deadline, c});
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pending_.empty()) {
        sleeping_until_ = Clock::time_point::max();
        woken_.wait(lock);
        continue;
      }
      const auto [deadline, c] = *pending_.begin();
      if (Clock::now() < deadline) {
        sleeping_until_ = deadline;
        woken_.wait_until(lock, deadline);
        continue;
      }
      pending_.erase(pending_.begin());
      c->expire();
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::set<std::pair<Clock::time_point, Connecting*>> pending_;
  // When the thread wakes by itself next (an entry unwatched meanwhile still counts); max while it waits
  // for an entry, or before it has started.
  Clock::time_point sleeping_until_ = Clock::time_point::max();
  bool started_ = false;
};

Connecting::Connecting(MYSQL* m, Clock::duration limit) : m(m), deadline(Clock::now() + limit) {
  Deadlines::shared().watch(this);
}

Connecting::~Connecting() {
  finish();
  if (socket_ >= 0) ::close(socket_);
}

void Connecting::saw_socket(int fd) {
  struct stat seen;
  struct stat kept;
  if (::fstat(fd, &seen) != 0) return;
  std::lock_guard lock(mutex_);
  if (!watched_ || (socket_ >= 0 && ::fstat(socket_, &kept) == 0 && kept.st_ino == seen.st_ino)) return;
  if (socket_ >= 0) ::close(socket_);
  socket_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool Connecting::finish() {
  {
    std::lock_guard lock(mutex_);
    if (!watched_) return expired_;
    watched_ = false;
  }
  Deadlines::shared().unwatch(this);
  std::lock_guard lock(mutex_);
  return expired_;
}

void Connecting::expire() {
  std::lock_guard lock(mutex_);
  expired_ = true;
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

thread_local Connecting* t_connecting = nullptr;

// The answer a connect cut short at its deadline was waiting for. Before the greeting the client writes only
// to complete the TCP connect. Past it a TLS handshake cut short fails as a TLS error before the packet
// after the TLS request (the login response) has gone out; a TLS session cut short later fails with the
// same error, in the login.
constexpr unsigned kTlsRequestPacket = 1;

std::string_view step_at_failure(MYSQL* m, bool connected) {
  const unsigned code = mysql_errno(m);
  if (!connected && (code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR))
    return "connecting to the server";
  if (!m->server_capabilities) return "waiting for the server's greeting";
  if (!connected && code == CR_SSL_CONNECTION_ERROR && m->net.pkt_nr <= kTlsRequestPacket + 1)
    return "in the TLS handshake";
  return "in the login";
}

// Every wait of the library while it connects on this thread: for the TCP connect, the greeting, the TLS
// handshake and each read of the login. Each lasts at most until the connect's deadline, and past it
// reports a time-out, which fails the connect.
int bounded_io_wait(my_socket fd, my_bool is_read, int timeout_ms) {
  pollfd p{fd, static_cast<short>(is_read ? POLLIN : POLLOUT), 0};
  Connecting* c = t_connecting;
  if (!c) return ::poll(&p, 1, timeout_ms);
  c->saw_socket(fd);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(c->deadline - Clock::now()).count();
    if (left <= 0) {
      if (!c->step_at_deadline) c->step_at_deadline = step_at_wait(c->m, is_read);
      return 0;
    }
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
    if (n != 0 && !(n < 0 && errno == EINTR)) return n;
  }
}

void set_io_wait(MYSQL* m, int (*wait)(my_socket, my_bool, int)) {
  if (mysql_optionsv(m, MARIADB_OPT_IO_WAIT, reinterpret_cast<void*>(wait))) throw ClientError::from(m);
}

}  // namespace

void connect_within(MYSQL* m, const ClientOptions& o, unsigned long flags) {
  Connecting connecting(m, o.connect_timeout);
  bool ok = false;
  {
    struct Current {
      explicit Current(Connecting* c) { t_connecting = c; }
      ~Current() { t_connecting = nullptr; }
      Current(const Current&) = delete;
      Current& operator=(const Current&) = delete;
    } current(&connecting);
    set_io_wait(m, &bounded_io_wait);
    ok = mysql_real_connect(m, o.host.c_str(), o.user.c_str(), o.password ? o.password->c_str() : nullptr,
                            o.database ? o.database->c_str() : nullptr, o.port, nullptr, flags) != nullptr;
    set_io_wait(m, nullptr);
  }
  // A connect that ended as the deadline shut its socket down has no usable session either.
  const bool timed_out = connecting.finish() || connecting.step_at_deadline;
  if (ok && !timed_out) return;
  throw connect_failure(m, o, ok, timed_out, connecting.step_at_deadline);
}

std::string_view step_at_wait(MYSQL* m, bool is_read) {
  if (m->server_capabilities) return {};  // told apart once the connect has failed
  return is_read ? "waiting for the server's greeting" : "connecting to the server";
}

ClientError connect_failure(MYSQL* m, const ClientOptions& o, bool ok, bool timed_out,
                            std::optional<std::string_view> step_at_deadline) {
  // A greeting without TLS, refused by the guard before anything was sent.
  if (!ok && o.tls && m->server_capabilities && !(m->server_capabilities & CLIENT_SSL))
    return ClientError(ClientErrorKind::Io, kNoTlsText);
  if (!timed_out) return ClientError::from(m);
  std::string_view step = step_at_deadline.value_or(std::string_view());
  if (step.empty()) step = step_at_failure(m, ok);
  return ClientError(ClientErrorKind::Io, timed_out_after(o.connect_timeout, step));
}

}  // namespace qx::mysql
