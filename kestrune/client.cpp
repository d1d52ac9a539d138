/*
 * Runs one request and its reply at a time and tracks whether the stream stands where a reply may
 * start. execute(), query() and batch() each wrap their work in a coroutine that exchange() runs:
 * begin() clears in_step_ before anything is written, and a reply read to its end sets it again.
 * Failures at a known position set it too; after others the client refuses further requests.
 */
#include "kestrune/client.h"

#include "kestrune/error.h"

namespace qx::kestrune {

asio::awaitable<std::unique_ptr<KestruneClient>> KestruneClient::open(net::StreamPtr stream, Runtime& runtime,
                                                                      std::string_view password,
                                                                      std::string_view path,
                                                                      std::uint32_t open_flags) {
  auto client = std::make_unique<KestruneClient>(std::move(stream));
  // If this throws, the client and its stream are destroyed, so callers only receive one that
  // finished the handshake.
  co_await handshake(client->stream_, runtime, password, path, open_flags);
  co_return client;
}

void KestruneClient::begin() {
  if (in_step_) {
    // Cleared before any I/O, so a coroutine destroyed while suspended also leaves the client out
    // of step, though no handler ran.
    in_step_ = false;
    return;
  }
  // The stored error names the real cause; OutOfStep covers exchanges that stopped for another
  // reason.
  if (lost_) std::rethrow_exception(lost_);
  throw KestruneError::io(IoKind::OutOfStep,
                          "an earlier request stopped part-way; the connection was dropped");
}

// An asio::awaitable does not start until awaited, so begin() still runs before the first write in
// `run`.
template <class T>
asio::awaitable<T> KestruneClient::exchange(asio::awaitable<T> run) {
  begin();
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(run);
      in_step_ = true;
    } else {
      T result = co_await std::move(run);
      in_step_ = true;
      co_return result;
    }
  } catch (const KestruneError& e) {
    if (e.connection_lost()) lost_ = std::current_exception();
    throw;
  }
}

asio::awaitable<void> KestruneClient::reply() {
  try {
    co_await read_reply(stream_);
  } catch (const KestruneError& e) {
    // The message was read whole (also when it is not UTF-8): the next reply starts where this one ended.
    if (e.kind() == KestruneErrorKind::Server || e.kind() == KestruneErrorKind::Utf8) in_step_ = true;
    throw;
  }
}

asio::awaitable<void> KestruneClient::execute(std::string_view sql) {
  // Inputs are parameters rather than captures because a coroutine copies its parameters into its
  // frame. The text behind `sql` is only borrowed and must live until the exchange ends.
  auto run = [](KestruneClient& c, std::string_view sql) -> asio::awaitable<void> {
    co_await write_request(c.stream_, KestruneRequest::execute(sql));
    co_await c.reply();
  };
  auto exchanging = exchange(run(*this, sql));
  co_await std::move(exchanging);
}

asio::awaitable<KestruneResultSet> KestruneClient::query(std::string_view sql, ResultSink* sink) {
  auto run = [](KestruneClient& c, std::string_view sql,
                ResultSink* sink) -> asio::awaitable<KestruneResultSet> {
    co_await write_request(c.stream_, KestruneRequest::query(sql));
    // Stands outside the try because reply() settles in_step_ for its own errors.
    co_await c.reply();
    try {
      co_return co_await read_result_set(c.stream_, sink);
    } catch (const KestruneError& e) {
      // The whole result set was read before its counts were checked.
      if (e.kind() == KestruneErrorKind::ValueCount) c.in_step_ = true;
      throw;
    }
  };
  auto exchanging = exchange(run(*this, sql, sink));
  co_return co_await std::move(exchanging);
}

asio::awaitable<void> KestruneClient::batch(std::span<const std::string> sqls) {
  auto run = [](KestruneClient& c, std::span<const std::string> sqls) -> asio::awaitable<void> {
    co_await write_request(c.stream_, KestruneRequest::batch_of(sqls));
    co_await c.reply();
  };
  auto exchanging = exchange(run(*this, sqls));
  co_await std::move(exchanging);
}

// Goes around exchange() because there is no reply to keep in step with; in_step_ is neither
// checked nor changed.
asio::awaitable<void> KestruneClient::close_request() {
  co_await write_request(stream_, KestruneRequest::close());
}

}  // namespace qx::kestrune
