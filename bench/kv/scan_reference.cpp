// The reference of bench/kv: a plain one-process client on one socket that lists every key of a Redis
// database with the same SCAN steps as ours (`SELECT`, then `SCAN cursor COUNT n` until the cursor is 0),
// parsing each reply and writing every key as a line to standard output. The listing's own time (first SCAN
// sent to last key written) goes to standard error as "listing SECONDS". With --epoll it waits for its
// replies as an event loop does (a non-blocking socket, read until it would block, then epoll_wait) instead
// of sleeping in read().
//   qx_bench_kv_scan_reference [--epoll] HOST PORT DATABASE COUNT

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fd = -1;
int poller = -1;  // with --epoll
std::vector<char> in(1 << 16);
std::size_t begin = 0, end = 0;

void fail(const char* what) {
  std::fprintf(stderr, "scan reference: %s\n", what);
  std::exit(1);
}

void fill() {
  if (begin == end) begin = end = 0;
  if (end == in.size()) {
    if (begin > 0) {
      std::memmove(in.data(), in.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    } else {
      in.resize(in.size() * 2);
    }
  }
  ssize_t n = ::read(fd, in.data() + end, in.size() - end);
  while (n < 0 && errno == EAGAIN && poller >= 0) {
    epoll_event ready{};
    if (::epoll_wait(poller, &ready, 1, -1) < 0 && errno != EINTR) fail("epoll_wait failed");
    n = ::read(fd, in.data() + end, in.size() - end);
  }
  if (n <= 0) fail("connection closed");
  end += static_cast<std::size_t>(n);
}

// One line of the reply, without its CRLF.
std::string line() {
  for (;;) {
    void* cr = std::memchr(in.data() + begin, '\r', end - begin);
    if (cr) {
      const auto at = static_cast<std::size_t>(static_cast<char*>(cr) - in.data());
      if (at + 1 < end) {
        std::string text(in.data() + begin, at - begin);
        begin = at + 2;
        return text;
      }
    }
    fill();
  }
}

std::string bulk() {
  const std::string head = line();
  if (head.empty() || head[0] != '$') fail("expected a bulk string");
  const auto n = static_cast<std::size_t>(std::strtoull(head.c_str() + 1, nullptr, 10));
  while (end - begin < n + 2) fill();
  std::string text(in.data() + begin, n);
  begin += n + 2;
  return text;
}

void send_command(const std::vector<std::string>& words) {
  std::string out = "*" + std::to_string(words.size()) + "\r\n";
  for (const auto& w : words) out += "$" + std::to_string(w.size()) + "\r\n" + w + "\r\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) fail("write failed");
}

}  // namespace

int main(int argc, char** argv) {
  const bool epoll = argc == 6 && std::strcmp(argv[1], "--epoll") == 0;
  if (epoll) {
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s [--epoll] HOST PORT DATABASE COUNT\n", argv[0]);
    return 2;
  }
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &at.sin_addr) != 1) fail("bad host");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) fail("connect failed");
  if (epoll) {
    poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLET;
    if (poller < 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0 ||
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &interest) != 0)
      fail("epoll set-up failed");
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  send_command({"SELECT", argv[3]});
  if (line() != "+OK") fail("SELECT failed");
  std::string cursor = "0";
  const auto listing = std::chrono::steady_clock::now();
  do {
    send_command({"SCAN", cursor, "COUNT", argv[4]});
    if (line() != "*2") fail("expected a SCAN reply");
    cursor = bulk();
    const std::string head = line();
    if (head.empty() || head[0] != '*') fail("expected the keys");
    for (long n = std::strtol(head.c_str() + 1, nullptr, 10); n > 0; --n) {
      const std::string key = bulk();
      std::fwrite(key.data(), 1, key.size(), stdout);
      std::fputc('\n', stdout);
    }
  } while (cursor != "0");
  std::fflush(stdout);
  std::fprintf(stderr, "listing %.3f\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - listing).count());
  ::close(fd);
  return 0;
}
