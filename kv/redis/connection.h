#pragma once
// One multiplexed connection to a Redis server, shared by every operation of a store. Each batch of commands
// is written whole, so no other batch comes between its commands; replies are matched to batches in order.
// A batch fails when its replies have not begun within their first-byte allowance, or once they have begun
// and the server is then silent for the response time-out (a large reply still arriving keeps it waiting);
// replies that come after that are dropped. A reply that comes slower than the slowest rate fails the
// connection, since every batch behind it would wait for it. A lost connection fails the batches waiting on
// it and is made again, with AUTH and CLIENT SETNAME, by the next batch.

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kv/redis/reply_waits.h"
#include "kv/redis/resp.h"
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
  Waits waits;
};

// A stream to the server with AUTH and CLIENT SETNAME done, within the connect time-out. Throws KvError.
asio::awaitable<net::StreamPtr> open_redis_stream(const Endpoint& endpoint);

// Writes one batch on a stream of its own and reads its `count` replies: each must begin within the batch's
// first-byte allowance, then never pause for longer than the response time-out and keep the slowest rate.
// `held`: how long the server holds the replies on purpose before it answers (a blocking command's own
// time-out), allowed on top of that allowance. `last_wire`: as for Connection::exec.
asio::awaitable<std::vector<RespValue>> exchange_once(net::Stream& stream, RespReader& reader,
                                                      const std::string& batch, std::size_t count,
                                                      Waits waits, std::uint64_t owed_bytes = 0,
                                                      std::chrono::milliseconds held = {},
                                                      WireBytes* last_wire = nullptr);

// Throws KvError "Pipeline failure: [(Index i, error: CODE: message)]" naming every error reply of a batch.
void check_replies(const std::vector<RespValue>& replies);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> create(asio::any_io_executor executor, Endpoint endpoint);

  // Makes the first connection; throws KvError.
  asio::awaitable<void> connect();
  // Sends `batch` (`count` encoded commands) and gives their replies, server errors among them as values.
  // `owed_bytes`: what the caller knows the replies will carry, for their first-byte allowance.
  // `last_wire`: when given, the batch's last reply also comes as its bytes, and the elements of its
  // outermost aggregate are not kept in its value: a long reply is held once, as it came.
  // Throws KvError for a lost connection, a protocol fault or the time-out.
  asio::awaitable<std::vector<RespValue>> exec(std::string batch, std::size_t count,
                                               std::uint64_t owed_bytes = 0, WireBytes* last_wire = nullptr);
  // Ends the connection for good: waiting batches fail, and later ones fail instead of connecting again.
  void close();

  const Endpoint& endpoint() const { return endpoint_; }

 private:
  // A batch whose replies are awaited. Guarded by the connection's mutex.
  struct Waiter {
    std::size_t expected = 0;
    std::size_t received = 0;
    std::chrono::steady_clock::time_point deadline;
    std::vector<RespValue> replies;
    std::exception_ptr error;
    bool done = false;          // replies or error are in
    bool abandoned = false;     // timed out or cancelled: its replies are dropped as they come
    bool last_as_wire = false;  // its last reply is kept as bytes, not as a tree
    WireBytes wire;
    std::function<void(bool now)> resume;  // set while the caller is suspended; now: may run inline
  };
  // One stream to the server. The calling task writes its batch itself; one read loop per link matches
  // replies to waiters and resumes them on the reading thread. The read loop, TLS writes and the closing
  // of the stream run on the link's strand; plain TCP writes run in the caller's task (a socket takes a
  // read and a write at once, but an OpenSSL session does not).
  struct Link {
    Link(asio::any_io_executor executor, const Waits& waits)
        : strand(asio::make_strand(executor)), rate(waits), deadline(executor) {}
    asio::strand<asio::any_io_executor> strand;
    net::StreamPtr stream;
    bool tls = false;
    RespReader reader;            // the read loop's own
    WireBytes* tapped = nullptr;  // where the reader's tap puts the reply it reads
    bool dropping = false;        // whether the reader drops that reply's elements
    ReplyRate rate;               // of the reply the reader is in the middle of
    std::deque<std::shared_ptr<Waiter>> pending;
    std::string outbox;  // batches written after the one being written
    bool writing = false;
    std::chrono::steady_clock::time_point write_started;
    bool dead = false;
    // One timer for every waiter: armed for the earliest deadline, moved on when it fires and brought
    // forward when a deadline comes nearer.
    asio::steady_timer deadline;
    bool deadline_armed = false;
    std::chrono::steady_clock::time_point armed_for;
  };
  using Resumes = std::vector<std::function<void(bool)>>;

  Connection(asio::any_io_executor executor, Endpoint endpoint);
  asio::awaitable<std::shared_ptr<Link>> live_link();
  asio::awaitable<std::shared_ptr<Link>> open_link();
  asio::awaitable<void> write_batches(std::shared_ptr<Link> link, std::string out);
  asio::awaitable<void> wait_for(std::shared_ptr<Waiter> waiter);
  static asio::awaitable<void> read_loop(std::shared_ptr<Connection> self, std::shared_ptr<Link> link);
  static asio::awaitable<void> tls_write_loop(std::shared_ptr<Connection> self, std::shared_ptr<Link> link,
                                              std::string out);
  // Under mutex_: the next batches to write, or none (and writing ends) when the outbox is empty.
  std::optional<std::string> next_to_write(const std::shared_ptr<Link>& link);
  void arm_deadline(const std::shared_ptr<Link>& link, std::chrono::steady_clock::time_point when);
  void on_deadline(const std::shared_ptr<Link>& link, std::error_code ec);
  // Under mutex_: marks the link dead, closes its stream unless a write is in flight (the writer closes it)
  // and fails every waiter still owed replies.
  void fail_link(const std::shared_ptr<Link>& link, std::exception_ptr error, Resumes& resumes);
  void fail(const std::shared_ptr<Link>& link, std::exception_ptr error);
  static void close_stream(const std::shared_ptr<Link>& link);
  static void finish(Waiter& waiter, std::exception_ptr error, Resumes& resumes);
  // Under mutex_: sets the reader for the reply it reads next, which belongs to the first waiter.
  static void tap_reader(Link& link);

  asio::any_io_executor executor_;
  Endpoint endpoint_;
  std::mutex mutex_;  // guards link_ and every Link's and Waiter's shared state
  std::shared_ptr<Link> link_;
  bool closed_ = false;
  AsyncMutex connecting_;
};

}  // namespace qx::kv::redis
