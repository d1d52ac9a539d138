#include "proxy/channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "proxy/error.h"
#include "proxy/fd_stream.h"
#include "proxy/pump.h"

namespace qx::proxy {
namespace {

void wipe(std::string& s) {
  OPENSSL_cleanse(s.data(), s.size());
}

// The thread's copy of the settings is wiped as soon as the connection no longer needs it.
void wipe_secrets(settings::SshProxyConfig& config) {
  std::visit(
      [](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, settings::SshAuth::Password>) {
          wipe(a.password);
        } else if constexpr (std::is_same_v<T, settings::SshAuth::Key>) {
          wipe(a.key);
          if (a.password) wipe(*a.password);
        }
      },
      config.auth.value);
}

// Every connection thread, so that the process can end them before exit handlers tear down the libraries they
// use: a thread still inside libssh or OpenSSL then crashes the exit. Libraries register such handlers as
// late as their first use (OpenSSL's on libssh's first call, the MySQL client's at its TLS set-up), so each
// thread start first initialises OpenSSL, then registers end_all() again, which then runs before anything
// registered earlier. It is idempotent and cheap when no thread is left.
//
// The threads are joined, not detached: after its last call into libssh a thread still runs OpenSSL's
// thread-exit handler (freeing its error state and random generators), which must be over before OpenSSL's
// exit handler frees the library. A thread that has left is joined by the next start or by end_all().
class Threads {
 public:
  static Threads& get() {
    static Threads* threads = new Threads;  // never destroyed: threads may still be leaving at exit
    return *threads;
  }
  int stop_fd() const { return stop_; }

  template <class Body>
  void start(const std::shared_ptr<ConnectCancel>& cancel, Body body) {
    std::vector<std::thread> left;
    {
      // Held while the thread starts, so that its leave() finds it registered.
      std::lock_guard guard(mutex_);
      std::erase_if(connecting_, [](const auto& weak) { return weak.expired(); });
      connecting_.push_back(cancel);
      std::thread thread(std::move(body));
      running_.emplace(thread.get_id(), std::move(thread));
      left.swap(left_);
    }
    for (auto& thread : left) thread.join();
  }
  // The thread's last step: after it, only its own exit remains.
  void leave() {
    std::lock_guard guard(mutex_);
    auto node = running_.extract(std::this_thread::get_id());
    left_.push_back(std::move(node.mapped()));
    changed_.notify_all();
  }
  static void end_all() {
    Threads& t = get();
    std::vector<std::thread> left;
    {
      std::unique_lock guard(t.mutex_);
      if (!t.running_.empty()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(t.stop_, &one, sizeof one);
        for (auto& weak : t.connecting_)
          if (auto cancel = weak.lock()) cancel->cancel();
        t.changed_.wait_for(guard, std::chrono::seconds(3), [&] { return t.running_.empty(); });
      }
      left.swap(t.left_);
    }
    for (auto& thread : left) thread.join();
  }

 private:
  Threads() : stop_(::eventfd(0, EFD_CLOEXEC)) {}
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::thread::id, std::thread> running_;
  std::vector<std::thread> left_;  // ended, not yet joined
  std::vector<std::weak_ptr<ConnectCancel>> connecting_;
  int stop_;
};

void run_connection(settings::SshProxyConfig config, SshTarget target, int local,
                    std::shared_ptr<ConnectCancel> cancel, ChannelDone done) {
  SshLink link;
  try {
    link = ssh_connect(config, target, *cancel);
  } catch (...) {
    wipe_secrets(config);
    if (local >= 0) ::close(local);
    done(std::current_exception(), -1);
    return;
  }
  wipe_secrets(config);
  if (local >= 0) {
    done(nullptr, -1);
  } else {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      done(std::make_exception_ptr(ProxyError::io(std::strerror(errno))), -1);
      return;
    }
    local = pair[0];
    done(nullptr, pair[1]);
  }
  done = nullptr;  // drop what the caller's callback holds before the long pump
  pump_channel(link, local, Threads::get().stop_fd());
  ::close(local);
}

std::shared_ptr<ConnectCancel> start(settings::SshProxyConfig config, SshTarget target, int local,
                                     ChannelDone done) {
  auto cancel = std::make_shared<ConnectCancel>();
  // OpenSSL's exit handler is registered by its first initialisation: before ours, so that it runs after.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  std::atexit(Threads::end_all);
  Threads::get().start(cancel, [config = std::move(config), target = std::move(target), local, cancel,
                                done = std::move(done)]() mutable {
    // Everything the thread was given (the caller's callback too) is freed by the end of this call, before
    // leave() lets the process go on to its exit.
    run_connection(std::move(config), std::move(target), local, std::move(cancel), std::move(done));
    Threads::get().leave();
  });
  return cancel;
}

// Bridges the thread's callback to an awaiting coroutine: the completion is posted to the awaiting
// executor, and the coroutine's cancellation ends the connect.
template <class Starter>
asio::awaitable<int> await_fd(Starter starter) {
  // use_awaitable rethrows a non-null exception_ptr. The initiation is built in its own statement: GCC 12
  // destroys temporaries of a co_await operand twice.
  auto initiation = [starter = std::move(starter)](auto handler) mutable {
    using Handler = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor =
        asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto pending = std::make_shared<std::optional<Handler>>(std::move(handler));
    // The thread lets go of this callback after the post, when the io_context may be gone: the tracked
    // executor travels with the completion and ends its work where that runs, and the post goes through an
    // untracked one.
    auto cancel = starter([pending, executor](std::exception_ptr e, int fd) mutable {
      auto to = asio::prefer(executor, asio::execution::outstanding_work.untracked);
      asio::post(to, [pending, e, fd, work = std::move(executor)]() mutable {
        Handler h = std::move(**pending);
        pending->reset();
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(e, fd);
      });
    });
    if (slot.is_connected()) slot.assign([cancel](asio::cancellation_type) { cancel->cancel(); });
  };
  auto waiting = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, int)>(
      std::move(initiation), asio::use_awaitable);
  int fd = co_await std::move(waiting);
  co_return fd;
}

class SshOpener final : public net::StreamOpener {
 public:
  explicit SshOpener(settings::SshProxyConfig config) : config_(std::move(config)) {}
  asio::awaitable<net::StreamPtr> open(const std::string& host, std::uint16_t port) override {
    auto opening = open_ssh_channel(config_, host, port);
    co_return co_await std::move(opening);
  }

 private:
  settings::SshProxyConfig config_;
};

// Two connected loopback TCP sockets, for the HTTP client. libcurl calls connect() with the request's
// address even on a socket it is told is connected; Linux answers that with success only for a TCP socket
// whose own connect was non-blocking and has not been called again since (any other socket refuses it), so
// the end handed out is connected that way. The accepted end is checked to be our own connecting socket, so
// no other local process can slip in between.
void loopback_tcp_pair(int out[2]) {
  const auto fail = [](int a, int b) {
    const std::string why = std::strerror(errno);
    for (int fd : {a, b}) {
      if (fd >= 0) ::close(fd);
    }
    throw ProxyError::io(why);
  };
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail(-1, -1);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail(listener, -1);
  int client = -1;
  for (int attempt = 0; client < 0; ++attempt) {
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (client < 0) fail(listener, -1);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // Connected at once: a later connect() would be refused. Rare on loopback; try a new socket.
      ::close(client);
      client = -1;
      if (attempt == 100) {
        errno = EISCONN;
        fail(listener, -1);
      }
      continue;
    }
    if (errno != EINPROGRESS) fail(listener, client);
  }
  pollfd wait{client, POLLOUT, 0};
  int error = 0;
  socklen_t error_length = sizeof error;
  if (::poll(&wait, 1, 5000) != 1 || ::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0)
    fail(listener, client);
  if (error != 0) {
    errno = error;
    fail(listener, client);
  }
  sockaddr_in mine{};
  length = sizeof mine;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0) fail(listener, client);
  for (;;) {
    sockaddr_in peer{};
    length = sizeof peer;
    int accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (accepted < 0) fail(listener, client);
    if (peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr) {
      ::close(accepted);
      continue;
    }
    ::close(listener);
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    out[0] = accepted;
    out[1] = client;
    return;
  }
}

}  // namespace

std::shared_ptr<ConnectCancel> open_ssh_channel_fd(settings::SshProxyConfig config, SshTarget target,
                                                   ChannelDone done) {
  return start(std::move(config), std::move(target), -1, std::move(done));
}

std::shared_ptr<ConnectCancel> forward_ssh_channel(settings::SshProxyConfig config, SshTarget target,
                                                   int local, ChannelDone done) {
  return start(std::move(config), std::move(target), local, std::move(done));
}

asio::awaitable<int> open_ssh_channel_fd(settings::SshProxyConfig config, SshTarget target) {
  auto starter = [config = std::move(config), target = std::move(target)](ChannelDone done) mutable {
    return open_ssh_channel_fd(std::move(config), std::move(target), std::move(done));
  };
  auto waiting = await_fd(std::move(starter));
  co_return co_await std::move(waiting);
}

asio::awaitable<net::StreamPtr> open_ssh_channel(settings::SshProxyConfig config, std::string host,
                                                 std::uint16_t port) {
  SshTarget target{std::move(host), port};
  auto opening = open_ssh_channel_fd(std::move(config), std::move(target));
  int fd = co_await std::move(opening);
  auto executor = co_await asio::this_coro::executor;
  co_return std::make_unique<FdStream>(executor, fd);
}

SshTarget ssh_target_for_url(const std::string& url) {
  std::string_view rest(url);
  std::optional<std::string_view> scheme;
  if (auto colon = rest.find("://"); colon != std::string_view::npos &&
                                     rest.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
    scheme = rest.substr(0, colon);
    rest.remove_prefix(colon + 3);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    throw std::runtime_error("no host in URL");
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port_text;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) throw std::runtime_error("no host in URL");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(':')) port_text = after.substr(1);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) throw std::runtime_error("no host in URL");
  SshTarget target{std::string(host), 0};
  if (!port_text.empty()) {
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), target.port);
    if (ec != std::errc() || end != port_text.data() + port_text.size())
      throw std::runtime_error("invalid port number");
  } else if (scheme && (*scheme == "https" || *scheme == "HTTPS")) {
    target.port = 443;
  } else if (scheme && (*scheme == "http" || *scheme == "HTTP")) {
    target.port = 80;
  } else {
    throw std::runtime_error("scheme is unknown and port is empty");
  }
  return target;
}

std::shared_ptr<ConnectCancel> open_ssh_channel_fd_for_url(settings::ProxyConfig config,
                                                           const std::string& url, ChannelDone done) {
  SshTarget target;
  try {
    target = ssh_target_for_url(url);
  } catch (...) {
    done(std::current_exception(), -1);
    return std::make_shared<ConnectCancel>();
  }
  int pair[2];
  try {
    loopback_tcp_pair(pair);
  } catch (...) {
    done(std::current_exception(), -1);
    return std::make_shared<ConnectCancel>();
  }
  // The channel is carried to one end; the caller gets the other once the channel is open.
  const int theirs = pair[1];
  return forward_ssh_channel(std::get<0>(std::move(config.value)), std::move(target), pair[0],
                             [theirs, done = std::move(done)](std::exception_ptr error, int) {
                               if (error) {
                                 ::close(theirs);
                                 done(std::move(error), -1);
                               } else {
                                 done(nullptr, theirs);
                               }
                             });
}

asio::awaitable<int> open_ssh_channel_fd_for_url(settings::ProxyConfig config, std::string url) {
  auto starter = [config = std::move(config), url = std::move(url)](ChannelDone done) mutable {
    return open_ssh_channel_fd_for_url(std::move(config), url, std::move(done));
  };
  auto waiting = await_fd(std::move(starter));
  co_return co_await std::move(waiting);
}

std::shared_ptr<net::StreamOpener> ssh_stream_opener(settings::SshProxyConfig config) {
  return std::make_shared<SshOpener>(std::move(config));
}

}  // namespace qx::proxy
