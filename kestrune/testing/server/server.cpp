/*
 * Plays the server's side of the protocol on the loopback address, backed by SQLite, with options
 * and scripted replies that make it misbehave on demand. One thread runs the io context: it
 * accepts connections, and for each one a coroutine logs the client in, opens the database and
 * answers requests until Close or an error. Tests call from other threads, so options, counters
 * and recorded requests sit behind a mutex, while acceptors and open streams are changed through
 * work posted to the io thread. SQLite and the hashing run on that same thread, so a slow
 * statement holds up the other connections too.
 */
#include "kestrune/testing/server/server.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include "kestrune/login.h"
#include "kestrune/stream.h"
#include "net/error.h"
#include "net/tcp.h"
#include "support/crypto.h"

namespace qx::kestrune::testing {
namespace {

// Writes until `left` bytes have gone out, then ends the sending half: the peer reads those bytes and then
// the end of the stream.
class CutStream final : public net::Stream {
 public:
  CutStream(std::unique_ptr<net::TcpStream> inner, std::optional<std::size_t> left)
      : inner_(std::move(inner)), left_(left) {
    // A limit of zero ends the sending half before a single byte; without a limit nothing is ever
    // cut.
    if (left_ && *left_ == 0) shut();
  }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    return inner_->read_some(into);
  }
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    if (left_) {
      if (*left_ == 0) throw net::NetError(net::NetErrorKind::Io, "cut");
      // Shortens the write to what is left. With 5 left, a write of 8 sends 5 and shuts the
      // sending half; the caller's attempt at the other 3 then throws.
      bytes = bytes.first(std::min(bytes.size(), *left_));
    }
    std::size_t n = co_await inner_->write_some(bytes);
    if (left_ && (*left_ -= n) == 0) shut();
    co_return n;
  }
  void close() noexcept override { inner_->close(); }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  void shut() {
    // A failure to shut down is ignored, since the peer may already be gone.
    asio::error_code ignored;
    inner_->socket().shutdown(asio::socket_base::shutdown_send, ignored);
  }
  std::unique_ptr<net::TcpStream> inner_;
  std::optional<std::size_t> left_;
};

struct Db {
  sqlite3* db = nullptr;
  // Runs on each way out of the conversation, also after a failed open, which can still leave a
  // handle to release. SQLite accepts a null handle here.
  ~Db() { sqlite3_close_v2(db); }
};

// sleep_ms(n): holds the connection's reply back, for tests that overlap requests.
void sleep_ms(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Blocks the server's one io thread, so replies on its other connections wait as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(sqlite3_value_int(argv[0])));
  sqlite3_result_int(ctx, 1);
}

Bytes failure(std::string_view message) {
  Bytes out{static_cast<std::uint8_t>(ReplyStatus::Failure)};
  put_text(out, message);
  return out;
}

// A reply built in pieces of 1 MiB or more, written to directly: a large result set is never moved as it
// grows, and a cell costs a few stores.
struct Pieces {
  static constexpr std::size_t kPiece = 1 << 20;
  std::vector<Bytes> parts;
  // Earlier parts are already trimmed to their contents; the last one is longer than its contents
  // until finish().
  std::size_t used = 0;  // of parts.back()

  // Returns a place for n bytes in a row without counting them: the caller writes and then adds to
  // `used` what it really wrote. The pointer is good until the next call, which may start another
  // part.
  std::uint8_t* room(std::size_t n) {
    if (parts.empty() || parts.back().size() - used < n) {
      // The unused tail must go, or it would be sent as zeros. With 1048570 bytes used of 1048576,
      // a request for 10 finds 6 free, trims the part to 1048570 and opens a new one.
      if (!parts.empty()) parts.back().resize(used);
      // A value larger than a piece gets a part of its own size, so it is never split.
      parts.emplace_back(std::max(kPiece, n));
      used = 0;
    }
    return parts.back().data() + used;
  }
  void varint(std::uint64_t v) {
    // Reserves the longest possible varint, 10 bytes, and counts just those written.
    std::uint8_t* p = room(10);
    std::uint8_t* start = p;
    while (v >= 0x80) {
      *p++ = static_cast<std::uint8_t>(v & 0x7F) | 0x80;
      v >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(v);
    used += p - start;
  }
  void tag(ValueTag t) {
    *room(1) = static_cast<std::uint8_t>(t);
    ++used;
  }
  // Tag, length and bytes may land in different parts, which does no harm because the parts are
  // sent in order.
  void payload(ValueTag t, const void* data, std::size_t n) {
    tag(t);
    varint(n);
    std::memcpy(room(n), data, n);
    used += n;
  }
  // Has to run before the parts are sent, for the same reason as the trimming in room().
  void finish() {
    if (!parts.empty()) parts.back().resize(used);
  }
};

void put_column_value(Pieces& out, sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      out.tag(ValueTag::Null);
      break;
    case SQLITE_INTEGER: {
      std::int64_t v = sqlite3_column_int64(stmt, i);
      // Negative numbers go as zigzag, since a plain varint of -1 has all 64 bits set and would
      // take 10 bytes.
      out.tag(v < 0 ? ValueTag::ZigZag : ValueTag::Integer);
      out.varint(v < 0 ? zigzag_encode(v) : static_cast<std::uint64_t>(v));
      break;
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, i);
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      out.tag(ValueTag::Real);
      std::uint8_t* p = out.room(8);
      // Most significant byte first: 1.0 has the bits 3FF0000000000000 and goes out as 3F F0 and
      // six zero bytes.
      for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(bits >> (56 - 8 * k));
      out.used += 8;
      break;
    }
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(stmt, i);
      int n = sqlite3_column_bytes(stmt, i);
      // SQLite gives a null pointer for an empty blob, so this case has its own tag and never
      // reaches the memcpy.
      if (n == 0)
        out.tag(ValueTag::EmptyBlob);
      else
        out.payload(ValueTag::Blob, p, static_cast<std::size_t>(n));
      break;
    }
    default: {
      // Text is fetched before its size: this call may convert the value to UTF-8, and the size
      // must be that of the converted form.
      const void* p = sqlite3_column_text(stmt, i);
      int n = sqlite3_column_bytes(stmt, i);
      if (n == 0)
        out.tag(ValueTag::EmptyText);
      else
        out.payload(ValueTag::Text, p, static_cast<std::size_t>(n));
    }
  }
}

// The reply to a query: the first statement of the text, every row, then the counts.
Pieces run_query(sqlite3* db, const std::string& sql) {
  auto start = std::chrono::steady_clock::now();
  Pieces reply;
  sqlite3_stmt* stmt = nullptr;
  // The null tail argument means that whatever follows the first statement is neither run nor
  // reported.
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    reply.parts.push_back(failure(sqlite3_errmsg(db)));
    return reply;
  }
  Bytes head{static_cast<std::uint8_t>(ReplyStatus::Ok)};
  // A text with nothing but blanks or comments prepares to a null statement. It is answered as a
  // success with no columns and no values, since rc stays SQLITE_DONE.
  int columns = stmt ? sqlite3_column_count(stmt) : 0;
  put_varint(head, columns);
  for (int i = 0; i < columns; ++i) {
    put_text(head, sqlite3_column_name(stmt, i));
    // SQLite knows a declared type for plain table columns; an expression such as 1 + 1 has none
    // and is sent with an empty type.
    const char* type = sqlite3_column_decltype(stmt, i);
    put_text(head, type ? type : "");
  }
  // Kept apart from the head because the count goes before the values but is known only after the
  // last row. It also lets an error in a late row replace the whole reply by a failure.
  Pieces values;
  std::uint64_t count = 0;
  int rc = SQLITE_DONE;
  while (stmt && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) put_column_value(values, stmt, i);
    // Counts values, not rows: 4 rows of 3 columns make 12.
    count += columns;
  }
  values.finish();
  if (rc != SQLITE_DONE) {
    // The message is copied before the statement is finalized, as later SQLite calls may replace
    // it.
    reply.parts.push_back(failure(sqlite3_errmsg(db)));
    sqlite3_finalize(stmt);
    return reply;
  }
  sqlite3_finalize(stmt);
  put_varint(head, count);
  // The order is head, value parts, trailer; converse() relies on these positions when it holds a
  // reply back.
  reply.parts.push_back(std::move(head));
  for (auto& part : values.parts) reply.parts.push_back(std::move(part));
  Bytes trailer;
  put_varint(trailer, static_cast<std::uint64_t>(sqlite3_changes64(db)));
  auto elapsed = std::chrono::steady_clock::now() - start;
  put_varint(trailer, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  reply.parts.push_back(std::move(trailer));
  return reply;
}

// Unlike run_query(), runs each statement in the text up to the first that fails, and drops any
// rows.
Bytes run_exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copies the text before it is freed below; freeing a null pointer is allowed.
    Bytes refused = failure(error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    return refused;
  }
  return {static_cast<std::uint8_t>(ReplyStatus::Ok)};
}

}  // namespace

struct TestServer::State {
  asio::io_context io;
  // Keeps run() going while no connection or acceptor is left, so that start() still works after
  // stop().
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  std::uint16_t port = 0;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> retired;  // closed, kept for their last completions
  std::set<net::Stream*> open;                                    // io thread only

  // Guards `options` and the members declared after it. The constructor sets the options without
  // it, before the io thread exists.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  ServerOptions options;
  std::deque<Bytes> scripted;
  std::size_t connections = 0;
  std::size_t closes = 0;
  std::vector<ReceivedRequest> requests;
  std::vector<std::uint32_t> flags;
  std::vector<std::string> paths;

  // Returns by value, so what the getters hand out is copied while the lock is still held.
  template <class F>
  auto locked(F f) {
    std::lock_guard guard(mutex);
    return f();
  }

  // Runs f on the io thread and waits for it.
  template <class F>
  void on_io(F f) {
    // Must not be called from the io thread, which would then wait for work that it has to run
    // itself. Because the caller waits, f may refer to the caller's locals.
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void listen() {
    // The old accept_loop still holds a plain pointer to its acceptor and wakes up once more with
    // an error, so the object has to stay alive.
    if (acceptor) retired.push_back(std::move(acceptor));
    acceptor = std::make_unique<asio::ip::tcp::acceptor>(io);
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    acceptor->open(at.protocol());
    // Lets a restart bind the same port while connections of the earlier run linger in TIME_WAIT.
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(at);
    acceptor->listen();
    // Port 0 lets the system choose; storing the choice makes a later start() come back on the
    // same port.
    port = acceptor->local_endpoint().port();
    asio::co_spawn(io, accept_loop(acceptor.get()), asio::detached);
  }

  asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor* on) {
    for (;;) {
      asio::error_code error;
      asio::ip::tcp::socket socket =
          co_await on->async_accept(asio::redirect_error(asio::use_awaitable, error));
      // Closing the acceptor in stop() ends the loop through this error.
      if (error) co_return;
      socket.set_option(asio::ip::tcp::no_delay(true), error);
      // Each connection works on its own copy, so set_options() affects connections accepted
      // later, not those already running.
      auto opts = locked([&] { return options; });
      auto stream =
          std::make_unique<CutStream>(std::make_unique<net::TcpStream>(std::move(socket)), opts.cut_after);
      asio::co_spawn(io, serve(std::move(stream), std::move(opts)), asio::detached);
    }
  }

  asio::awaitable<void> serve(net::StreamPtr raw, ServerOptions opts) {
    // Taken before the stream is moved into the buffer; stop() uses it to close the connection
    // from outside this coroutine.
    net::Stream* handle = raw.get();
    open.insert(handle);
    BufferedStream s(std::move(raw));
    try {
      // A silent server accepts and then sends nothing, not even the greeting, which leaves the
      // client waiting.
      if (!opts.silent) co_await converse(s, opts);
    } catch (...) {
    }
    // Read on until the client goes, so that it reads everything sent before seeing the end.
    try {
      for (;;) co_await s.read_byte();
    } catch (...) {
    }
    // Removed before `s` is destroyed, so `open` never holds a dangling pointer.
    open.erase(handle);
    s.stream().close();
  }

  asio::awaitable<void> send(BufferedStream& s, const Bytes& bytes) {
    co_await s.write(bytes);
    co_await s.flush();
  }

  asio::awaitable<void> converse(BufferedStream& s, const ServerOptions& opts) {
    locked([&] { return ++connections; });
    const Bytes greeting{opts.major, opts.minor}, ok{0};
    co_await send(s, greeting);
    std::array<std::uint8_t, 2 * kNonceSize> salt{};
    co_await s.read_exact(std::span(salt).first<kNonceSize>(), true);
    fill_random(std::span(salt).last<kNonceSize>());
    Bytes challenge(salt.begin() + kNonceSize, salt.end());
    put_varint(challenge, opts.memory_kib);
    put_varint(challenge, opts.passes);
    put_varint(challenge, opts.lanes);
    co_await send(s, challenge);

    LoginAnswer answer{};
    co_await s.read_exact(answer, true);
    // A fixed login reply takes the place of the password check. Just a single zero byte lets the
    // conversation go on, as the client would read anything else as a refusal.
    if (opts.login_reply) {
      co_await send(s, *opts.login_reply);
      if (*opts.login_reply != Bytes{0}) co_return;
    } else {
      LoginParams params{static_cast<std::uint32_t>(opts.memory_kib), static_cast<std::uint32_t>(opts.passes),
                         static_cast<std::uint32_t>(opts.lanes)};
      // Hashes on the io thread with the same code and limits as the client; costs outside the
      // limits throw, and serve() then ends the conversation.
      LoginAnswer expected = login_answer(opts.password, salt, params);
      if (CRYPTO_memcmp(expected.data(), answer.data(), answer.size()) != 0) {
        co_await send(s, failure("Authentication failed: wrong password"));
        co_return;
      }
      co_await send(s, ok);
    }

    std::string path = co_await s.read_payload();
    std::array<std::uint8_t, 4> be{};
    co_await s.read_exact(be, false);
    std::uint32_t flags =
        (std::uint32_t{be[0]} << 24) | (std::uint32_t{be[1]} << 16) | (std::uint32_t{be[2]} << 8) | be[3];
    // Recorded before the open is answered, so a test also sees the flags and path of an open that
    // is refused.
    locked([&] {
      this->flags.push_back(flags);
      paths.push_back(path);
      return 0;
    });
    // A fixed reply of one zero byte has already told the client that the open succeeded, so the
    // ok after the real open is skipped.
    if (opts.open_reply) {
      co_await send(s, *opts.open_reply);
      if (*opts.open_reply != Bytes{0}) co_return;
    }
    Db db;
    if (sqlite3_open_v2(path.c_str(), &db.db, static_cast<int>(flags), nullptr) != SQLITE_OK) {
      // SQLite usually leaves a handle that carries the error text; it is null when there was no
      // memory for one.
      co_await send(s, failure(db.db ? sqlite3_errmsg(db.db) : "out of memory"));
      co_return;
    }
    sqlite3_create_function(db.db, "sleep_ms", 1, SQLITE_UTF8, nullptr, sleep_ms, nullptr, nullptr);
    if (!opts.open_reply) co_await send(s, ok);

    for (;;) {
      std::uint8_t tag = co_await s.read_byte();
      ReceivedRequest request{static_cast<RequestTag>(tag), {}};
      if (request.tag == RequestTag::Close) {
        locked([&] { return ++closes; });
        changed.notify_all();
        co_return;
      }
      // Tags other than Execute, Query and Batch carry no texts here and get the "Unknown Command"
      // failure below.
      if (request.tag == RequestTag::Execute || request.tag == RequestTag::Query) {
        request.texts.push_back(co_await s.read_payload());
      } else if (request.tag == RequestTag::Batch) {
        std::uint64_t n = co_await s.read_varint();
        for (std::uint64_t i = 0; i < n; ++i) request.texts.push_back(co_await s.read_payload());
      }
      // Recording the request and taking the next scripted reply happen under one lock. The queue
      // is shared by the connections, so a reply goes to whichever request arrives next; Close has
      // returned earlier and takes none.
      std::optional<Bytes> scripted_reply = locked([&] {
        requests.push_back(request);
        std::optional<Bytes> next;
        if (!scripted.empty()) {
          next = std::move(scripted.front());
          scripted.pop_front();
        }
        return next;
      });
      // Sent before the answer, so wait_requests() can return while the request is still being
      // worked on.
      changed.notify_all();
      if (scripted_reply) {
        // The SQL is not run in this case. An empty scripted reply sends nothing, and the client
        // keeps waiting.
        co_await send(s, *scripted_reply);
        continue;
      }
      switch (request.tag) {
        case RequestTag::Execute:
          co_await send(s, run_exec(db.db, request.texts[0]));
          break;
        case RequestTag::Query: {
          Pieces reply = run_query(db.db, request.texts[0]);
          for (std::size_t i = 0; i < reply.parts.size(); ++i) {
            co_await s.write(reply.parts[i]);
            // More than 3 parts means head, at least two value parts and trailer. The pause
            // therefore comes after the first value part, with the client halfway through the
            // values; hold() blocks the io thread meanwhile.
            if (i == 1 && reply.parts.size() > 3 && opts.hold) {
              co_await s.flush();
              opts.hold();
            }
          }
          co_await s.flush();
          break;
        }
        case RequestTag::Batch: {
          // Starts as a success, so an empty batch succeeds. The loop stops at the first failure
          // and sends that one reply; nothing here undoes the statements before it.
          Bytes reply{0};
          for (const auto& sql : request.texts) {
            reply = run_exec(db.db, sql);
            if (reply != Bytes{0}) break;
          }
          co_await send(s, reply);
          break;
        }
        default:
          co_await send(s, failure("Unknown Command: " + std::to_string(tag)));
      }
    }
  }
};

TestServer::TestServer(ServerOptions options, std::uint16_t port) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->port = port;
  // Runs before the thread starts, so the port is known when the constructor returns and nothing
  // else touches the state yet.
  state_->listen();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

TestServer::~TestServer() {
  // Comes first because it waits for the io thread, which must still be running. The join comes
  // before the state can go, as the thread holds just a plain pointer to it.
  stop();
  state_->work.reset();
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t TestServer::port() const {
  return state_->port;
}

void TestServer::stop() {
  state_->on_io([s = state_.get()] {
    if (s->acceptor) s->acceptor->close();
    // Closing wakes the coroutines with errors; each takes its own stream out of `open` later, in
    // serve(), so the set does not change during this loop.
    for (net::Stream* stream : s->open) stream->close();
  });
}

void TestServer::start() {
  state_->on_io([s = state_.get()] { s->listen(); });
}

void TestServer::set_options(ServerOptions options) {
  state_->locked([&] { return std::exchange(state_->options, std::move(options)), 0; });
}

void TestServer::script_reply(Bytes raw) {
  // Replies are used in the order in which they were added, one per request.
  state_->locked([&] { return state_->scripted.push_back(std::move(raw)), 0; });
}

std::size_t TestServer::connections() const {
  return state_->locked([&] { return state_->connections; });
}
std::size_t TestServer::close_requests() const {
  return state_->locked([&] { return state_->closes; });
}
std::vector<ReceivedRequest> TestServer::requests() const {
  return state_->locked([&] { return state_->requests; });
}
std::vector<std::uint32_t> TestServer::open_flags() const {
  return state_->locked([&] { return state_->flags; });
}
std::vector<std::string> TestServer::open_paths() const {
  return state_->locked([&] { return state_->paths; });
}

bool TestServer::wait_close_requests(std::size_t n, int seconds) const {
  std::unique_lock guard(state_->mutex);
  // The count runs from the server's construction, not from this call, so a number already reached
  // returns true at once. False means that the time ran out.
  return state_->changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return state_->closes >= n; });
}

bool TestServer::wait_requests(std::size_t n, int seconds) const {
  std::unique_lock guard(state_->mutex);
  // Counts requests of all connections together, without the Close requests, which have their own
  // counter.
  return state_->changed.wait_for(guard, std::chrono::seconds(seconds),
                                  [&] { return state_->requests.size() >= n; });
}

}  // namespace qx::kestrune::testing
