/*
 * Shares one Redis connection among concurrent callers by pipelining their batches, and also runs
 * single exchanges on a stream the caller owns. exec queues a waiter and its bytes in the same
 * order, writing them itself or leaving them to the write in flight; read_loop hands each reply to
 * the waiter at the front of the queue. A single timer per link serves the waiters' deadlines. The
 * link's queue and flags are guarded by mutex_, and tasks to be resumed are gathered under it and
 * run after it is released. A failed link is marked dead, and the next exec opens another.
 */
#include "kv/redis/connection.h"

#include <algorithm>
#include <array>

#include "kv/error.h"
#include "net/error.h"
#include "net/tcp.h"
#include "support/timeout.h"
#include "support/utf8.h"

namespace qx::kv::redis {
namespace {

// The span borrows the string's storage, so the string must stay alive and unchanged until the
// write that uses it has ended.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A failure as the page sees it: "Error: " and the client's description.
KvError as_kv_error(std::exception_ptr error) {
  // Rethrowing lets the catch clauses sort the error by type, tried from top to bottom: a KvError
  // passes unchanged, and the general std::exception clause has to stay last. Anything not derived
  // from std::exception leaves this function as it was thrown.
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

asio::awaitable<std::vector<RespValue>> read_replies(net::Stream& stream, RespReader& reader,
                                                     std::size_t count) {
  std::vector<RespValue> out;
  std::array<std::uint8_t, 16384> buf;
  while (out.size() < count) {
    // One read may bring several replies, so the reader is emptied before the socket is awaited
    // again; otherwise the loop could wait for bytes that have already come. Push messages answer
    // no command and do not count towards `count`.
    if (auto v = reader.next()) {
      if (v->kind != RespValue::Kind::Push) out.push_back(std::move(*v));
      continue;
    }
    std::size_t n = co_await stream.read_some(buf);
    reader.feed(std::span(buf.data(), n));
  }
  co_return out;
}

// Has no time limit of its own: open_redis_stream puts one around the whole greeting.
asio::awaitable<std::vector<RespValue>> exchange(net::Stream& stream, RespReader& reader,
                                                 const std::string& batch, std::size_t count) {
  co_await net::write_all(stream, bytes_of(batch));
  auto reading = read_replies(stream, reader, count);
  co_return co_await std::move(reading);
}

// The TLS handshake comes before the first command, so AUTH already travels inside it. AUTH and
// CLIENT SETNAME go out as one batch, costing one round trip: two replies are awaited with a
// password, one without.
asio::awaitable<net::StreamPtr> connect_and_greet(const Endpoint& ep) {
  auto connecting = net::tcp_connect(ep.host, ep.port);
  net::StreamPtr stream = co_await std::move(connecting);
  if (ep.tls) {
    auto securing = net::tls_handshake(std::move(stream), *ep.tls);
    stream = co_await std::move(securing);
  }
  std::string batch;
  std::size_t count = 0;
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
  // An error to either command fails the whole connection attempt, a refused CLIENT SETNAME
  // included.
  for (const auto& reply : replies) {
    if (reply.is_error()) throw KvError::redis(server_error_text(reply));
  }
  co_return stream;
}

}  // namespace

asio::awaitable<net::StreamPtr> open_redis_stream(const Endpoint& endpoint) {
  try {
    auto greeting = connect_and_greet(endpoint);
    // One limit covers the TCP connect, the TLS handshake and the greeting together, not each of
    // them.
    auto limited = with_timeout(std::move(greeting), endpoint.waits.connect_timeout);
    co_return co_await std::move(limited);
  } catch (...) {
    throw as_kv_error(std::current_exception());
  }
}

// Works without the shared link's waiters and read loop: the caller owns the stream and the reader
// and must run one exchange at a time on them. Handlers the caller set on the reader beforehand
// stay in force during the exchange and are cleared when it succeeds.
asio::awaitable<std::vector<RespValue>> exchange_once(net::Stream& stream, RespReader& reader,
                                                      const std::string& batch, std::size_t count,
                                                      Waits waits, std::uint64_t owed_bytes,
                                                      std::chrono::milliseconds held, WireBytes* last_wire) {
  try {
    auto writing = net::write_all(stream, bytes_of(batch));
    auto written = with_timeout(std::move(writing), waits.response_timeout);
    co_await std::move(written);
    std::vector<RespValue> out;
    std::array<std::uint8_t, 65536> buf;
    using Clock = std::chrono::steady_clock;
    // As the shared connection's read loop keeps them for the batch at the front.
    Clock::time_point deadline = Clock::now() + first_byte_allowance(waits, owed_bytes) + held;
    ReplyRate rate(waits);
    bool tapped = false;
    auto take_replies = [&] {
      while (out.size() < count) {
        // The tap must be in place before the last reply is parsed: with `count` 3 it is set once
        // two replies are out. That reply is wanted as bytes, so its elements are dropped as they
        // come. `tapped` keeps this from being done again on later calls while the reply is still
        // incomplete.
        if (last_wire && !tapped && out.size() + 1 == count) {
          tapped = true;
          reader.stream_elements([](RespValue&&) {});
          reader.tap([last_wire](std::string_view b) { last_wire->append(b); });
        }
        auto v = reader.next();
        if (!v) break;
        if (v->kind != RespValue::Kind::Push) out.push_back(std::move(*v));
      }
    };
    // Run once before any read: the reader may still hold replies from earlier bytes, and with
    // `count` 1 the tap has to be set before the first byte is fed.
    take_replies();
    while (out.size() < count) {
      // The wait ends at whichever comes first, the deadline or the moment the reply falls below
      // the slowest rate; a time already past becomes a zero wait below.
      const Clock::time_point until = std::min(deadline, rate.due().value_or(deadline));
      std::size_t n = 0;
      try {
        auto reading =
            with_timeout(stream.read_some(buf), std::max(until - Clock::now(), Clock::duration{0}));
        n = co_await std::move(reading);
      } catch (const TimedOut&) {
        // The same timer serves both limits, so the rate is asked which one ran out, to report a
        // slow reply rather than a plain time-out.
        if (rate.behind(Clock::now())) throw rate.too_slow();
        throw;
      }
      const auto now = Clock::now();
      reader.feed(std::span(buf.data(), n));
      take_replies();
      // Comes after take_replies, because idle() must tell whether a reply is still unfinished
      // once these bytes have been parsed.
      rate.arrived(now, n, !reader.idle());
      // Within a reply only a pause is allowed; between replies the allowance holds again.
      const auto later = now + waits.response_timeout;
      // Suppose a response time-out of 10 s, a first allowance ending at 60 s and bytes arriving
      // at 5 s: in the middle of a reply the deadline becomes 15 s, between replies it stays at 60
      // s.
      deadline = reader.idle() ? std::max(deadline, later) : later;
    }
    // The reader outlives this call, while the tap holds the caller's `last_wire` pointer, so both
    // handlers are removed before returning.
    reader.stream_elements(nullptr);
    reader.tap(nullptr);
    co_return out;
  } catch (...) {
    throw as_kv_error(std::current_exception());
  }
}

// Gathers the error replies into one KvError, with indexes counted from 0 in the batch; errors at
// 1 and 3 give "Pipeline failures: [(Index 1, error: ...), (Index 3, error: ...)]". Without an
// error it returns quietly. An unknown JSON command is thrown at once, even when earlier errors
// were already gathered.
void check_replies(const std::vector<RespValue>& replies) {
  std::string items;
  int failures = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (!replies[i].is_error()) continue;
    // A server without the JSON module refuses its commands as unknown; said plainly, since the full list
    // would show the scratch key's internal name and the aborted transaction behind it.
    static constexpr std::string_view kUnknownJson = "ERR: unknown command 'JSON.";
    if (const std::string text = server_error_text(replies[i]); text.starts_with(kUnknownJson)) {
      // The prefix is 27 characters long and ends in "JSON.", so the name starts at 22. For
      // 'JSON.SET' the closing quote is at 30, giving 8 characters. Without a closing quote the
      // rest of the text is taken.
      const std::string command = text.substr(
          kUnknownJson.size() - 5, text.find('\'', kUnknownJson.size()) - (kUnknownJson.size() - 5));
      throw KvError::redis("The Redis server has no JSON module: it does not know " + utf8_lossy(command) +
                           ".");
    }
    // The count is tested before it is raised, so the separator is left out before the first item
    // only.
    if (failures++) items += ", ";
    items += "(Index " + std::to_string(i) + ", error: " + utf8_lossy(server_error_text(replies[i])) + ")";
  }
  if (failures)
    throw KvError::redis((failures == 1 ? "Pipeline failure: [" : "Pipeline failures: [") + items + "]");
}

// The object must be owned by a shared_ptr from the start, since its tasks and timer callbacks
// call shared_from_this().
std::shared_ptr<Connection> Connection::create(asio::any_io_executor executor, Endpoint endpoint) {
  return std::shared_ptr<Connection>(new Connection(std::move(executor), std::move(endpoint)));
}

Connection::Connection(asio::any_io_executor executor, Endpoint endpoint)
    : executor_(std::move(executor)), endpoint_(std::move(endpoint)) {}

// Opens the link ahead of the first batch, so that a wrong address or password is reported here.
asio::awaitable<void> Connection::connect() {
  auto linking = live_link();
  co_await std::move(linking);
}

// The lock is released before connecting: open_link suspends and takes mutex_ itself.
asio::awaitable<std::shared_ptr<Connection::Link>> Connection::live_link() {
  {
    std::lock_guard guard(mutex_);
    if (closed_) throw KvError::redis("Connection closed");
    if (link_ && !link_->dead) co_return link_;
  }
  auto opening = open_link();
  co_return co_await std::move(opening);
}

asio::awaitable<std::shared_ptr<Connection::Link>> Connection::open_link() {
  // Lets one task connect at a time. If three batches find the link lost, the first opens a new
  // one and the other two, on getting this lock, find it live in the second check below. If the
  // first fails, the next tries for itself.
  AsyncLock lock = co_await connecting_.lock();
  {
    std::lock_guard guard(mutex_);
    if (closed_) throw KvError::redis("Connection closed");
    if (link_ && !link_->dead) co_return link_;
  }
  auto link = std::make_shared<Link>(executor_, endpoint_.waits);
  auto opening = open_redis_stream(endpoint_);
  link->stream = co_await std::move(opening);
  link->tls = endpoint_.tls.has_value();
  bool closed = false;
  {
    std::lock_guard guard(mutex_);
    closed = closed_;
    if (!closed) link_ = link;
  }
  if (closed) {  // while connecting
    link->stream->close();
    throw KvError::redis("Connection closed");
  }
  // The loop holds both the connection and the link, so dropping the outside pointers does not end
  // it; close() does, by closing the stream.
  asio::co_spawn(link->strand, read_loop(shared_from_this(), link), asio::detached);
  co_return link;
}

// Sends a batch and waits for its `count` replies, which must be the exact number of its commands:
// replies are matched by position, and a wrong count would shift those of the batches behind it.
// When the link is lost the error goes to the caller, and the batch is not sent again.
asio::awaitable<std::vector<RespValue>> Connection::exec(std::string batch, std::size_t count,
                                                         std::uint64_t owed_bytes, WireBytes* last_wire) {
  auto waiter = std::make_shared<Waiter>();
  waiter->expected = count;
  waiter->last_as_wire = last_wire != nullptr;
  std::shared_ptr<Link> link;
  bool write_now = false;
  for (;;) {
    auto linking = live_link();
    link = co_await std::move(linking);
    std::lock_guard guard(mutex_);
    if (link->dead) continue;  // lost since: the next turn connects again
    const auto now = std::chrono::steady_clock::now();
    waiter->deadline = now + first_byte_allowance(endpoint_.waits, owed_bytes);
    // Its replies come after those of the batches before it: it waits at least as long as they may.
    if (!link->pending.empty()) waiter->deadline = std::max(waiter->deadline, link->pending.back()->deadline);
    // Queuing the waiter and claiming or joining the write happen under one lock, so waiters stand
    // in the order of their bytes. Split apart, two callers could get each other's replies.
    link->pending.push_back(waiter);
    if (!link->deadline_armed || waiter->deadline < link->armed_for) arm_deadline(link, waiter->deadline);
    // With a write in flight the bytes join the outbox, and whoever is writing sends them all in
    // its next write.
    if (link->writing) {
      link->outbox += batch;
    } else {
      link->writing = true;
      link->write_started = now;
      write_now = true;
    }
    break;
  }
  if (write_now) {
    // A TLS stream has one state for reading and writing, so its writes run on the strand the read
    // loop uses. On a plain stream the caller's own task writes, going on with whatever others
    // queue meanwhile.
    if (link->tls) {
      asio::co_spawn(link->strand, tls_write_loop(shared_from_this(), link, std::move(batch)),
                     asio::detached);
    } else {
      auto writing = write_batches(link, std::move(batch));
      co_await std::move(writing);
    }
  }
  auto waiting = wait_for(waiter);
  co_await std::move(waiting);
  // The waiter has ended by now, and no more replies are added to it, so its fields are read
  // without the lock.
  if (waiter->error) throw as_kv_error(waiter->error);
  if (last_wire) *last_wire = std::move(waiter->wire);
  co_return std::move(waiter->replies);
}

// The caller must hold mutex_. Finding the outbox empty and clearing `writing` in one locked step
// means no batch can join an outbox that nobody is going to write.
std::optional<std::string> Connection::next_to_write(const std::shared_ptr<Link>& link) {
  if (!link->outbox.empty() && !link->dead) {
    // Restarted for each write, so on_deadline measures the current write and not the whole run of
    // them.
    link->write_started = std::chrono::steady_clock::now();
    return std::exchange(link->outbox, {});
  }
  link->writing = false;
  if (link->dead) close_stream(link);  // put off by fail_link while this write was in flight
  return std::nullopt;
}

// Run by whoever set `writing`. `out` stays in this frame because the write only borrows its
// bytes, and the lock taken after each write is released before the next one is awaited.
asio::awaitable<void> Connection::write_batches(std::shared_ptr<Link> link, std::string out) {
  try {
    for (;;) {
      co_await net::write_all(*link->stream, bytes_of(out));
      std::lock_guard guard(mutex_);
      auto next = next_to_write(link);
      if (!next) break;
      out = std::move(*next);
    }
  } catch (...) {
    // A batch written in part leaves the stream unusable for every batch.
    Resumes resumes;
    {
      std::lock_guard guard(mutex_);
      // Cleared first, because fail_link puts off closing the stream while a write is marked as in
      // flight.
      link->writing = false;
      fail_link(link, std::current_exception(), resumes);
    }
    for (auto& resume : resumes) resume(true);
  }
}

// Taken by value, the two pointers keep the connection and the link alive in this detached task.
asio::awaitable<void> Connection::tls_write_loop(std::shared_ptr<Connection> self, std::shared_ptr<Link> link,
                                                 std::string out) {
  auto writing = self->write_batches(std::move(link), std::move(out));
  co_await std::move(writing);
}

// Suspends the task until its waiter is done, by replies, a failure, a time-out or cancellation.
// Whoever ends the wait takes `resume` out of the waiter under the lock, so the handler is
// completed once.
asio::awaitable<void> Connection::wait_for(std::shared_ptr<Waiter> waiter) {
  auto self = shared_from_this();
  auto initiate = [self, waiter](auto handler) {
    using Handler = decltype(handler);
    // std::function needs a copyable target and the handler may be move-only, so it is held
    // through a shared pointer.
    auto shared = std::make_shared<Handler>(std::move(handler));
    // now: the caller of resume holds no lock and is not inside a cancellation, so the waiting task may go
    // on right here (on this thread) instead of being queued.
    auto resume = [shared](bool now) {
      auto run = [shared] {
        auto slot = asio::get_associated_cancellation_slot(*shared);
        // The slot is the task's and serves its next operation too, so this wait's cancellation
        // handler is removed before the task goes on.
        if (slot.is_connected() && slot.has_handler()) slot.clear();
        std::move (*shared)();
      };
      auto executor = asio::get_associated_executor(*shared);
      if (now) {
        asio::dispatch(executor, std::move(run));
      } else {
        asio::post(executor, std::move(run));
      }
    };
    // Armed before the resume is published: a cancellation is emitted on the task's own executor, which
    // is busy here.
    if (auto slot = asio::get_associated_cancellation_slot(*shared); slot.is_connected()) {
      slot.assign([self, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
        auto w = weak.lock();
        if (!w) return;
        std::function<void(bool)> resume;
        {
          std::lock_guard guard(self->mutex_);
          if (w->done) return;
          // The waiter stays in the queue: its replies are still due, and removing it would give
          // them to the batch behind it. The read loop counts them off and drops them.
          w->abandoned = true;
          w->done = true;
          w->error = std::make_exception_ptr(asio::system_error(asio::error::operation_aborted));
          resume = std::exchange(w->resume, nullptr);
        }
        // Posted rather than run here, since resuming clears the slot whose handler is still
        // executing.
        if (resume) resume(false);
      });
    }
    {
      std::lock_guard guard(self->mutex_);
      // The replies may have come between queuing the waiter and this point. Nobody had a `resume`
      // to call then, so it is called below instead of being stored.
      if (!waiter->done) {
        waiter->resume = std::move(resume);
        return;
      }
    }
    resume(false);  // done before the task was suspended
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                        asio::use_awaitable);
}

// Sets the reader up for the reply it is about to parse; the caller holds mutex_. For a front
// waiter expecting 3 replies as wire bytes, the tap goes on once 2 have been received. If the
// waiter is abandoned the elements are still dropped, but the bytes go nowhere.
void Connection::tap_reader(Link& link) {
  const Waiter* front = link.pending.empty() ? nullptr : link.pending.front().get();
  const bool wanted = front && front->last_as_wire && front->received + 1 == front->expected;
  // A waiter gone meanwhile has its reply dropped, never kept.
  WireBytes* into = wanted && !front->abandoned ? &link.pending.front()->wire : nullptr;
  if (wanted == link.dropping && into == link.tapped) return;
  link.dropping = wanted;
  link.tapped = into;
  link.reader.stream_elements(wanted ? std::function<void(RespValue &&)>([](RespValue&&) {}) : nullptr);
  link.reader.tap(into
                      ? std::function<void(std::string_view)>([into](std::string_view b) { into->append(b); })
                      : nullptr);
}

// Called with mutex_ held. The resume is only collected here, because running it could continue
// the task on this thread, where its next exec would take the same mutex. If wait_for has stored
// none yet, it sees `done` and resumes by itself.
void Connection::finish(Waiter& waiter, std::exception_ptr error, Resumes& resumes) {
  waiter.done = true;
  waiter.error = std::move(error);
  if (waiter.resume) resumes.push_back(std::exchange(waiter.resume, nullptr));
}

void Connection::arm_deadline(const std::shared_ptr<Link>& link, std::chrono::steady_clock::time_point when) {
  link->deadline_armed = true;
  link->armed_for = when;
  link->deadline.expires_at(when);  // a wait already armed ends with operation_aborted
  link->deadline.async_wait(
      [self = shared_from_this(), link](std::error_code ec) { self->on_deadline(link, ec); });
}

void Connection::on_deadline(const std::shared_ptr<Link>& link, std::error_code ec) {
  if (ec) return;  // moved to another time, or the link has failed
  Resumes resumes;
  {
    std::lock_guard guard(mutex_);
    link->deadline_armed = false;
    if (link->dead) return;
    const auto now = std::chrono::steady_clock::now();
    // The checks go from the widest failure to the narrowest: a stalled write or a reply that is
    // too slow ends the link for everyone, while otherwise just the waiters past their deadline
    // fail and the link stays in use.
    if (link->writing && link->write_started + endpoint_.waits.response_timeout <= now) {
      // The server takes no more bytes: a batch cannot be written whole any more. The writer has waited
      // for room for the whole time-out, so it is parked on the socket; closing ends its wait.
      fail_link(link, std::make_exception_ptr(TimedOut()), resumes);
      close_stream(link);
    } else if (link->rate.behind(now)) {
      // Every batch waits behind the slow reply: none can be answered on this stream any more.
      fail_link(link, std::make_exception_ptr(link->rate.too_slow()), resumes);
    } else {
      std::optional<std::chrono::steady_clock::time_point> next;
      // The timer may fire early, since read_loop moves deadlines later without setting it again.
      // Then nothing is due, and it is armed for the earliest deadline of the waiters not yet
      // done.
      for (auto& waiter : link->pending) {
        if (waiter->done) continue;
        if (waiter->deadline <= now) {
          waiter->abandoned = true;  // its replies are dropped when they come
          finish(*waiter, std::make_exception_ptr(TimedOut()), resumes);
        } else if (!next || waiter->deadline < *next) {
          next = waiter->deadline;
        }
      }
      if (next) arm_deadline(link, *next);
    }
  }
  for (auto& resume : resumes) resume(true);
}

// Posted to the strand because callers may be on another thread and hold mutex_; the captured link
// keeps the stream alive until the close has run.
void Connection::close_stream(const std::shared_ptr<Link>& link) {
  asio::post(link->strand, [link] { link->stream->close(); });
}

// The caller holds mutex_ and runs `resumes` after releasing it. Calling it again on a dead link
// does no harm, as the queue is already empty. With a write in flight the close is left to
// next_to_write.
void Connection::fail_link(const std::shared_ptr<Link>& link, std::exception_ptr error, Resumes& resumes) {
  if (!link->dead) {
    link->dead = true;
    link->deadline.cancel();
    if (!link->writing) close_stream(link);
  }
  for (auto& waiter : link->pending) {
    if (!waiter->done) finish(*waiter, error, resumes);
  }
  link->pending.clear();
  link->outbox.clear();
}

void Connection::fail(const std::shared_ptr<Link>& link, std::exception_ptr error) {
  Resumes resumes;
  {
    std::lock_guard guard(mutex_);
    fail_link(link, std::move(error), resumes);
  }
  for (auto& resume : resumes) resume(true);
}

asio::awaitable<void> Connection::read_loop(std::shared_ptr<Connection> self, std::shared_ptr<Link> link) {
  std::array<std::uint8_t, 65536> buf;
  Resumes resumes;
  try {
    for (;;) {
      std::size_t n = co_await link->stream->read_some(buf);
      link->reader.feed(std::span(buf.data(), n));
      {
        std::lock_guard guard(self->mutex_);
        // Each reply is read for the waiter it belongs to, which may want it as bytes.
        for (;;) {
          // Repeated before each parse: the pop below may free the waiter whose buffer the tap
          // points to, and the next reply may be wanted in another form.
          tap_reader(*link);
          auto v = link->reader.next();
          if (!v) break;
          if (v->kind == RespValue::Kind::Push || link->pending.empty()) continue;  // no batch waits for it
          Waiter& front = *link->pending.front();
          if (!front.abandoned) front.replies.push_back(std::move(*v));
          // Replies of an abandoned waiter are counted as well: one expecting 3 leaves the queue
          // only after all 3 have passed, which keeps the next waiter's replies its own.
          if (++front.received < front.expected) continue;
          if (!front.done) finish(front, nullptr, resumes);
          link->pending.pop_front();
        }
        const auto now = std::chrono::steady_clock::now();
        link->rate.arrived(now, n, !link->reader.idle());
        // The server is answering. A reply that has begun may pause for the response time-out at most and
        // must keep the slowest rate; the batches after it keep their own first-byte allowance, and at least
        // that pause from now.
        const auto later = now + self->endpoint_.waits.response_timeout;
        // Just the front waiter can own a reply that has begun. With a response time-out of 10 s
        // and bytes at 5 s, its deadline becomes 15 s, or sooner if the rate demands it; behind
        // it, a deadline of 60 s stays and one of 12 s moves to 15 s.
        bool begun = !link->reader.idle();
        for (auto& waiter : link->pending) {
          waiter->deadline =
              begun ? std::min(later, link->rate.due().value_or(later)) : std::max(waiter->deadline, later);
          begun = false;
        }
        // Only the front's deadline can have moved earlier, so it alone may need the timer brought
        // forward.
        if (!link->pending.empty() && !link->pending.front()->done &&
            (!link->deadline_armed || link->pending.front()->deadline < link->armed_for)) {
          self->arm_deadline(link, link->pending.front()->deadline);
        }
      }
      for (auto& resume : resumes) resume(true);
      // The list is reused in the next turn, and a resume run twice would complete its handler
      // twice.
      resumes.clear();
    }
  } catch (...) {
    self->fail(link, std::current_exception());
  }
}

// Final: with `closed_` set, live_link refuses further batches, and an open_link still connecting
// closes its new stream. The link is copied out first because fail() takes mutex_ itself.
void Connection::close() {
  std::shared_ptr<Link> link;
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
    link = link_;
  }
  if (link) fail(link, std::make_exception_ptr(KvError::redis("Connection closed")));
}

}  // namespace qx::kv::redis
