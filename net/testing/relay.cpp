/*
 * Accepts loopback connections, opens a connection to the real server for each, and copies bytes
 * both ways while counting the client's turns. The accept thread starts two pump threads per
 * connection, one for each direction, and a pump with a delay adds a sender thread. The counter,
 * its flag, the socket list and the thread list are shared under one mutex.
 */
#include "net/testing/relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>

namespace qx::net::testing {
namespace {

int connect_to(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("relay: cannot resolve " + host);
  int fd = socket(found->ai_family, SOCK_STREAM, 0);
  int rc = fd < 0 ? -1 : connect(fd, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  if (rc != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("relay: cannot connect to " + host + ":" + std::to_string(port));
  }
  return fd;
}

void no_delay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Relay::Relay(std::string host, std::uint16_t port, std::chrono::microseconds delay)
    : host_(std::move(host)), upstream_(port), delay_(delay) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("relay: cannot listen");
  // The address was bound with port 0, so the system chose a free port, which getsockname read
  // back.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Relay::~Relay() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, nothing more is added to the sockets or threads, so the loops
  // below see them all.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
  }
  // Shutting the sockets down wakes pumps blocked in recv. They are closed only after the joins,
  // so no pump can use a descriptor number that has been given out again.
  for (auto& t : threads_) t.join();
  for (int fd : sockets_) close(fd);
  close(listener_);
}

std::size_t Relay::round_trips() const {
  std::lock_guard lock(mutex_);
  return round_trips_;
}

void Relay::reset_round_trips() {
  std::lock_guard lock(mutex_);
  round_trips_ = 0;
  server_spoke_ = true;
}

void Relay::note(From side) {
  std::lock_guard lock(mutex_);
  if (side == From::Server) {
    server_spoke_ = true;
  } else if (server_spoke_) {
    // Starting with the flag set, client, client, server, client counts 1, 1, 1, 2: a request
    // split over several reads is one trip.
    server_spoke_ = false;
    ++round_trips_;
  }
}

void Relay::accept_loop() {
  for (;;) {
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    if (stopping_) {
      close(client);
      return;
    }
    int server = connect_to(host_, upstream_);
    no_delay(client);
    no_delay(server);
    std::lock_guard lock(mutex_);
    sockets_.push_back(client);
    sockets_.push_back(server);
    threads_.emplace_back([this, client, server] { pump(client, server, From::Client); });
    threads_.emplace_back([this, client, server] { pump(server, client, From::Server); });
  }
}

// Reads `from` and passes each piece on to `to` once `delay_` has passed since it was read; a second thread
// does the passing on when there is a delay, so that the reads keep their own times.
void Relay::pump(int from, int to, From side) {
  using Clock = std::chrono::steady_clock;
  struct Piece {
    Clock::time_point due;
    std::string bytes;  // empty: the end
  };
  std::mutex m;
  std::condition_variable ready;
  std::deque<Piece> queue;
  std::thread sender;
  if (delay_.count() > 0)
    sender = std::thread([&] {
      for (;;) {
        Piece piece;
        {
          std::unique_lock lock(m);
          ready.wait(lock, [&] { return !queue.empty(); });
          piece = std::move(queue.front());
          queue.pop_front();
        }
        // Sleeps without the lock, so the reader can go on queueing.
        std::this_thread::sleep_until(piece.due);
        if (piece.bytes.empty() || !write_all(to, piece.bytes.data(), piece.bytes.size())) break;
      }
      // Closes only the sending half: the peer sees the end while the other direction can still
      // carry its answer.
      shutdown(to, SHUT_WR);
    });
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    // Noted before the bytes are passed on, so a reply to them cannot be counted ahead of them.
    note(side);
    if (!sender.joinable()) {
      if (!write_all(to, buffer, static_cast<std::size_t>(n))) break;
      continue;
    }
    std::lock_guard lock(m);
    // With a 5 ms delay, pieces read at 0 and 1 ms fall due at 5 and 6 ms.
    queue.push_back({Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(n))});
    ready.notify_one();
  }
  if (sender.joinable()) {
    {
      std::lock_guard lock(m);
      // Due at once, yet the end still goes last, since the queue keeps its order.
      queue.push_back({Clock::now(), {}});
      ready.notify_one();
    }
    sender.join();
  } else {
    shutdown(to, SHUT_WR);
  }
}

}  // namespace qx::net::testing
