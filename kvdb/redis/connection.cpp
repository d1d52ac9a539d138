/*
 * Sends encoded command batches to a Redis server and collects their replies, on a caller's stream
 * through exchange_once or multiplexed through Connection. There exec hops to the strand,
 * live_link gives the current Link or opens one, and the batch joins outbox while its Waiter joins
 * pending. write_loop drains outbox, read_loop fills the front Waiter, and cancelling its timer
 * wakes exec_on_strand. Link state is touched only on the strand, and Waiter and bytes are queued
 * with no suspension between them, so pending keeps the order in which commands leave.
 */
#include "kvdb/redis/connection.h"

#include <array>

#include "kvdb/error.h"
#include "net/error.h"
#include "net/tcp.h"
#include "support/timeout.h"
#include "support/utf8.h"

namespace qx::kv::redis {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A failure as the page sees it: "Error: " and the client's description.
KvError as_kv_error(std::exception_ptr error) {
  // The KvError handler comes first so that an error already converted, such as a refused
  // greeting, passes through unchanged instead of being wrapped again.
  try {
    std::rethrow_exception(error);
  } catch (const KvError& e) {
    return e;
  } catch (const TimedOut&) {
    return KvError::redis("timed out");
  } catch (const net::NetError& e) {
    if (e.kind() == net::NetErrorKind::Eof) return KvError::redis("Connection closed by the server");
    return KvError::redis(e.what());
  } catch (const std::exception& e) {
    return KvError::redis(e.what());
  }
}

asio::awaitable<std::vector<RespValue>> read_replies(net::Stream& stream, RespReader& reader, std::size_t count) {
  std::vector<RespValue> out;
  std::array<std::uint8_t, 16384> buf;
  while (out.size() < count) {
    // Drains the reader before reading more: one read can bring several replies, and waiting for
    // bytes while a whole reply is already held could wait for nothing.
    if (auto v = reader.next()) {
      if (v->kind != RespValue::Kind::Push) out.push_back(std::move(*v));
      continue;
    }
    std::size_t n = co_await stream.read_some(buf);
    reader.feed(std::span(buf.data(), n));
  }
  co_return out;
}

asio::awaitable<std::vector<RespValue>> exchange(net::Stream& stream, RespReader& reader, const std::string& batch,
                                                 std::size_t count) {
  co_await net::write_all(stream, bytes_of(batch));
  auto reading = read_replies(stream, reader, count);
  co_return co_await std::move(reading);
}

asio::awaitable<net::StreamPtr> connect_and_greet(const Endpoint& ep) {
  auto connecting = net::tcp_connect(ep.host, ep.port);
  net::StreamPtr stream = co_await std::move(connecting);
  if (ep.tls) {
    auto securing = net::tls_handshake(std::move(stream), *ep.tls);
    stream = co_await std::move(securing);
  }
  std::string batch;
  std::size_t count = 0;
  // AUTH goes first in the batch, so CLIENT SETNAME runs on a session already logged in. With a
  // password two replies are due, without one just one; a user name without a password is not
  // sent.
  if (ep.password) {
    std::vector<std::string> auth{"AUTH"};
    if (ep.username) auth.push_back(*ep.username);
    auth.push_back(*ep.password);
    append_command(batch, auth);
    ++count;
  }
  std::vector<std::string> setname{"CLIENT", "SETNAME", ep.client_name};
  append_command(batch, setname);
  ++count;
  RespReader reader;
  auto greeting = exchange(*stream, reader, batch, count);
  auto replies = co_await std::move(greeting);
  for (const auto& reply : replies) {
    if (reply.is_error()) throw KvError::redis(server_error_text(reply));
  }
  co_return stream;
}

}  // namespace

asio::awaitable<net::StreamPtr> open_redis_stream(const Endpoint& endpoint) {
  try {
    auto greeting = connect_and_greet(endpoint);
    auto limited = with_timeout(std::move(greeting), endpoint.connect_timeout);
    co_return co_await std::move(limited);
  } catch (...) {
    throw as_kv_error(std::current_exception());
  }
}

// Bytes read beyond the `count` replies stay in `reader`, so a stream must keep the same reader
// from one exchange to the next.
asio::awaitable<std::vector<RespValue>> exchange_once(net::Stream& stream, RespReader& reader, const std::string& batch,
                                                      std::size_t count, std::chrono::milliseconds limit) {
  try {
    auto exchanging = exchange(stream, reader, batch, count);
    auto limited = with_timeout(std::move(exchanging), limit);
    co_return co_await std::move(limited);
  } catch (...) {
    throw as_kv_error(std::current_exception());
  }
}

// Replies OK, error, error give "Pipeline failures: [(Index 1, ...), (Index 2, ...)]"; a batch
// without errors, or an empty one, returns quietly.
void check_replies(const std::vector<RespValue>& replies) {
  std::string items;
  int failures = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (!replies[i].is_error()) continue;
    if (failures++) items += ", ";
    items += "(Index " + std::to_string(i) + ", error: " + utf8_lossy(server_error_text(replies[i])) + ")";
  }
  if (failures) throw KvError::redis((failures == 1 ? "Pipeline failure: [" : "Pipeline failures: [") + items + "]");
}

std::shared_ptr<Connection> Connection::create(asio::any_io_executor executor, Endpoint endpoint) {
  return std::shared_ptr<Connection>(new Connection(std::move(executor), std::move(endpoint)));
}

Connection::Connection(asio::any_io_executor executor, Endpoint endpoint)
    : strand_(asio::make_strand(std::move(executor))), endpoint_(std::move(endpoint)) {}

asio::awaitable<void> Connection::connect() {
  auto self = shared_from_this();
  auto linking = asio::co_spawn(
      strand_, [self]() -> asio::awaitable<void> { co_await self->live_link(); }, asio::use_awaitable);
  co_await std::move(linking);
}

asio::awaitable<std::shared_ptr<Connection::Link>> Connection::live_link() {
  if (link_ && !link_->dead) co_return link_;
  AsyncLock lock = co_await connecting_.lock();
  // Looked at again under the lock: of several batches that find the link dead, the first dials
  // and the others, held at the lock, take its link. link_ is set only after the open succeeded,
  // so a failed dial leaves the next caller to try again.
  if (link_ && !link_->dead) co_return link_;
  auto link = std::make_shared<Link>();
  auto opening = open_redis_stream(endpoint_);
  link->stream = co_await std::move(opening);
  link_ = link;
  asio::co_spawn(strand_, read_loop(shared_from_this(), link), asio::detached);
  co_return link;
}

asio::awaitable<std::vector<RespValue>> Connection::exec(std::string batch, std::size_t count) {
  auto self = shared_from_this();
  auto running = asio::co_spawn(
      strand_,
      [self, batch = std::move(batch), count]() mutable { return self->exec_on_strand(std::move(batch), count); },
      asio::use_awaitable);
  co_return co_await std::move(running);
}

asio::awaitable<std::vector<RespValue>> Connection::exec_on_strand(std::string batch, std::size_t count) {
  std::shared_ptr<Link> link = co_await live_link();
  auto waiter = std::make_shared<Waiter>(strand_, count);
  link->pending.push_back(waiter);
  link->outbox += batch;
  if (!link->writing) {
    // Set before the spawn, so a batch queued before write_loop starts does not start a second
    // writer on the same stream.
    link->writing = true;
    asio::co_spawn(strand_, write_loop(shared_from_this(), link), asio::detached);
  }
  // The time starts once the link is up, so dialling does not count against it, but waiting behind
  // earlier batches does.
  waiter->timer.expires_after(endpoint_.response_timeout);
  std::error_code ec;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // Expiry and cancellation both resume here, so `done` and not `ec` decides; a batch completed
  // just as its timer expired still succeeds.
  if (!waiter->done) {
    waiter->abandoned = true;  // its replies are dropped when they come
    throw KvError::redis("timed out");
  }
  if (waiter->error) throw as_kv_error(waiter->error);
  co_return std::move(waiter->replies);
}

asio::awaitable<void> Connection::read_loop(std::shared_ptr<Connection> self, std::shared_ptr<Link> link) {
  std::array<std::uint8_t, 65536> buf;
  try {
    for (;;) {
      std::size_t n = co_await link->stream->read_some(buf);
      link->reader.feed(std::span(buf.data(), n));
      while (auto v = link->reader.next()) {
        // A Push answers no command; counting it would shift every later reply to the wrong batch.
        // An abandoned Waiter still collects its replies for the same reason: with 2 due to it and
        // 1 to the next, the third reply must reach the next.
        if (v->kind == RespValue::Kind::Push || link->pending.empty()) continue;
        auto& front = link->pending.front();
        front->replies.push_back(std::move(*v));
        if (front->replies.size() < front->expected) continue;
        // Taken out before pop_front, which ends the life of the element `front` refers to.
        auto done = std::move(front);
        link->pending.pop_front();
        if (!done->abandoned) {
          done->done = true;
          done->timer.cancel();
        }
      }
    }
  } catch (...) {
    fail_link(*link, std::current_exception());
  }
  (void)self;
}

asio::awaitable<void> Connection::write_loop(std::shared_ptr<Connection> self, std::shared_ptr<Link> link) {
  try {
    while (!link->outbox.empty() && !link->dead) {
      // Batches queued during the write gather in the emptied outbox and leave together on the
      // next turn.
      std::string out = std::move(link->outbox);
      link->outbox.clear();
      co_await net::write_all(*link->stream, bytes_of(out));
    }
  } catch (...) {
    fail_link(*link, std::current_exception());
  }
  // No suspension lies between finding outbox empty and this line, so no batch can be queued in
  // between and left without a writer.
  link->writing = false;
  (void)self;
}

void Connection::fail_link(Link& link, std::exception_ptr error) {
  // Both loops and close() may report the same link: the stream is closed once, and a later call
  // finds pending already cleared. The dead Link stays in link_ until live_link replaces it.
  if (!link.dead) {
    link.dead = true;
    link.stream->close();
  }
  for (auto& waiter : link.pending) {
    if (waiter->abandoned) continue;
    waiter->error = error;
    waiter->done = true;
    waiter->timer.cancel();
  }
  link.pending.clear();
}

void Connection::close() {
  // Posted because the caller may be on another thread; link_ is null if no connection was ever
  // made.
  asio::post(strand_, [self = shared_from_this()] {
    if (self->link_) fail_link(*self->link_, std::make_exception_ptr(KvError::redis("Connection closed")));
  });
}

}  // namespace qx::kv::redis
