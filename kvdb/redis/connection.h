#pragma once
// One multiplexed connection to a Redis server, shared by every operation of a store. Each batch of commands
// is written whole, so no other batch comes between its commands; replies are matched to batches in order.
// A batch waits at most the response time-out for its replies; replies that come later are dropped. A lost
// connection fails the batches waiting on it and is made again, with AUTH and CLIENT SETNAME, by the next
// batch.

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvdb/redis/resp.h"
#include "net/stream.h"
#include "net/tls.h"
#include "support/async_mutex.h"

namespace qx::kv::redis {

struct Endpoint {
  std::string host;
  std::uint16_t port = 6379;
  std::optional<net::TlsOptions> tls;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string client_name = "Quarnetix";
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds response_timeout{500};
};

// A stream to the server with AUTH and CLIENT SETNAME done, within the connect time-out. Throws KvError.
asio::awaitable<net::StreamPtr> open_redis_stream(const Endpoint& endpoint);

// Writes one batch on a stream of its own and reads its `count` replies, within the response time-out.
asio::awaitable<std::vector<RespValue>> exchange_once(net::Stream& stream, RespReader& reader,
                                                      const std::string& batch, std::size_t count,
                                                      std::chrono::milliseconds limit);

// Throws KvError "Pipeline failure: [(Index i, error: CODE: message)]" naming every error reply of a batch.
void check_replies(const std::vector<RespValue>& replies);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> create(asio::any_io_executor executor, Endpoint endpoint);

  // Makes the first connection; throws KvError.
  asio::awaitable<void> connect();
  // Sends `batch` (`count` encoded commands) and gives their replies, server errors among them as values.
  // Throws KvError for a lost connection, a protocol fault or the time-out.
  asio::awaitable<std::vector<RespValue>> exec(std::string batch, std::size_t count);
  // Ends the connection; waiting batches fail.
  void close();

  const Endpoint& endpoint() const { return endpoint_; }

 private:
  struct Waiter {
    explicit Waiter(asio::strand<asio::any_io_executor>& strand, std::size_t n) : expected(n), timer(strand) {}
    std::size_t expected;
    std::vector<RespValue> replies;
    std::exception_ptr error;
    bool done = false;
    bool abandoned = false;
    asio::steady_timer timer;
  };
  struct Link {
    net::StreamPtr stream;
    RespReader reader;
    std::deque<std::shared_ptr<Waiter>> pending;
    std::string outbox;
    bool writing = false;
    bool dead = false;
  };

  Connection(asio::any_io_executor executor, Endpoint endpoint);
  asio::awaitable<std::shared_ptr<Link>> live_link();
  asio::awaitable<std::vector<RespValue>> exec_on_strand(std::string batch, std::size_t count);
  static asio::awaitable<void> read_loop(std::shared_ptr<Connection> self, std::shared_ptr<Link> link);
  static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self, std::shared_ptr<Link> link);
  static void fail_link(Link& link, std::exception_ptr error);

  asio::strand<asio::any_io_executor> strand_;
  Endpoint endpoint_;
  std::shared_ptr<Link> link_;
  AsyncMutex connecting_;
};

}  // namespace qx::kv::redis
