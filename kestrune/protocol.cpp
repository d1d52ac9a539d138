/*
 * Runs the client's side of the conversation on a buffered stream: log in and open a database,
 * send requests, read replies. The handshake checks the version, swaps nonces, has the answer
 * hashed on a pool thread and then sends path and flags, reading a reply header after the login
 * and again after the open. Later a request goes out first, and read_reply must take its status
 * byte before read_result_set can read the columns, values and counts that follow.
 */
#include "kestrune/protocol.h"

#include <openssl/crypto.h>

#include <mutex>
#include <optional>

#include "kestrune/error.h"
#include "kestrune/login.h"
#include "support/crypto.h"
#include "support/utf8.h"

namespace qx::kestrune {
namespace {

asio::awaitable<std::uint32_t> read_param(BufferedStream& s) {
  std::uint64_t v = co_await s.read_varint();
  // Refused, not cut down: 4294967296 would otherwise narrow to 0.
  if (v > 0xFFFFFFFFu) throw KestruneError::invalid_params();
  co_return static_cast<std::uint32_t>(v);
}

// Owns what the hashing job reads, so that the job can outlive an abandoned handshake, and wipes it.
struct LoginJob {
  std::string password;
  std::array<std::uint8_t, 2 * kNonceSize> salt;
  LoginParams params;

  LoginJob() = default;
  // No copies, so no second password is left behind; the job is shared by pointer.
  LoginJob(const LoginJob&) = delete;
  ~LoginJob() { OPENSSL_cleanse(password.data(), password.size()); }
};

// The hashing cannot be interrupted, so a cancelled handshake (a closed connection, the connect time-out)
// does not wait for it: the awaiting task resumes at once with Cancelled and the job, which owns its inputs,
// runs out on the blocking pool within the cost limits.
asio::awaitable<LoginAnswer> hash_on_pool(Runtime& runtime, std::shared_ptr<LoginJob> job) {
  auto start = [pool = runtime.blocking_executor(), job](auto resolve) {
    using Resolve = decltype(resolve);
    // Shared by the cancellation handler and the pool job, which may finish at the same moment on
    // different threads. Whoever empties `resolve` under the mutex delivers the outcome; the other
    // finds it empty and returns.
    struct First {
      std::mutex mutex;
      std::optional<Resolve> resolve;
    };
    auto first = std::make_shared<First>();
    first->resolve.emplace(std::move(resolve));
    auto settle = [first](detail::Outcome<LoginAnswer> outcome) {
      std::optional<Resolve> taken;
      {
        std::lock_guard guard(first->mutex);
        if (!first->resolve) return;
        taken.emplace(std::move(*first->resolve));
        first->resolve.reset();
      }
      // Called after the lock is released, so whatever the resolver runs does not hold the mutex.
      if (taken) (*taken)(std::move(outcome));
    };
    // Installed before the job is posted: afterwards the pool could already be emptying `resolve`
    // while the slot is read from it.
    if (auto slot = first->resolve->cancellation_slot(); slot.is_connected())
      slot.assign([settle](asio::cancellation_type) { settle({std::make_exception_ptr(Cancelled()), {}}); });
    asio::post(pool, [job, settle] {
      settle(detail::capture([&job]() -> LoginAnswer {
        try {
          return login_answer(job->password, job->salt, job->params);
        } catch (const KestruneError&) {
          throw;
        } catch (const std::exception& e) {
          throw KestruneError::async_runtime(e.what());
        }
      }));
    });
  };
  co_return co_await detail::await_outcome<LoginAnswer>(std::move(start));
}

}  // namespace

asio::awaitable<std::string> read_string(BufferedStream& s, std::uint64_t limit) {
  std::string text = co_await s.read_payload(limit);
  if (!is_valid_utf8(text)) throw KestruneError::utf8(describe_utf8_error(text));
  co_return text;
}

asio::awaitable<void> handshake(BufferedStream& s, Runtime& runtime, std::string_view password,
                                std::string_view path, std::uint32_t open_flags) {
  std::uint8_t major = co_await s.read_byte();
  std::uint8_t minor = co_await s.read_byte();
  // Both bytes are read first so that the error can name the whole version; any minor is accepted.
  if (major != 1) throw KestruneError::version(major, minor);

  auto job = std::make_shared<LoginJob>();
  job->password.assign(password);
  // The client's nonce fills the first half of the salt and the server's the second; both ends
  // must hash them in this order.
  fill_random(std::span(job->salt).first<kNonceSize>());
  co_await s.write(std::span(job->salt).first<kNonceSize>());
  co_await s.flush();
  co_await s.read_exact(std::span(job->salt).last<kNonceSize>(), true);

  job->params.memory_kib = co_await read_param(s);
  job->params.passes = co_await read_param(s);
  job->params.lanes = co_await read_param(s);
  check_login_params(job->params);

  auto hashing = hash_on_pool(runtime, job);
  LoginAnswer answer = co_await std::move(hashing);
  job.reset();
  co_await s.write(answer);
  // The stream has taken the bytes by now. A copy in its write buffer must stay until flush() has
  // sent it, as wiping the buffer earlier would send zeros.
  OPENSSL_cleanse(answer.data(), answer.size());
  co_await s.flush();
  s.wipe_write_buffer();
  co_await read_reply(s);

  co_await s.write_bytes(path);
  // Big-endian: flags of 6 go out as 00 00 00 06.
  std::array<std::uint8_t, 4> flags{
      static_cast<std::uint8_t>(open_flags >> 24), static_cast<std::uint8_t>(open_flags >> 16),
      static_cast<std::uint8_t>(open_flags >> 8), static_cast<std::uint8_t>(open_flags)};
  co_await s.write(flags);
  co_await s.flush();
  co_await read_reply(s);
}

asio::awaitable<void> write_request(BufferedStream& s, const KestruneRequest& request) {
  std::uint8_t tag = static_cast<std::uint8_t>(request.tag);
  co_await s.write(std::span(&tag, 1));
  switch (request.tag) {
    case RequestTag::Execute:
    case RequestTag::Query:
      co_await s.write_bytes(request.sql);
      break;
    case RequestTag::Batch:
      co_await s.write_varint(request.batch.size());
      for (const std::string& sql : request.batch) co_await s.write_bytes(sql);
      break;
    case RequestTag::Close:
    case RequestTag::Unnamed:
      break;
  }
  co_await s.flush();
}

asio::awaitable<void> read_reply(BufferedStream& s) {
  std::uint8_t status = co_await s.read_byte();
  if (status == static_cast<std::uint8_t>(ReplyStatus::Ok)) co_return;
  if (status == static_cast<std::uint8_t>(ReplyStatus::Failure)) {
    std::string message = co_await read_string(s, kMaxMessage);
    throw KestruneError::server(message);
  }
  throw KestruneError::status(status);
}

asio::awaitable<KestruneResultSet> read_result_set(BufferedStream& s, ResultSink* sink) {
  KestruneResultSet out;
  std::uint64_t columns = co_await s.read_varint();
  if (columns > kMaxColumns)
    throw KestruneError::io(IoKind::TooLarge, "a result of " + std::to_string(columns) +
                                                  " columns has more than the 32767 accepted");
  std::uint64_t header_bytes = 0;
  for (std::uint64_t i = 0; i < columns; ++i) {
    KestruneColumn column;
    column.name = co_await read_string(s, kMaxHeaderText);
    column.type = co_await read_string(s, kMaxHeaderText);
    header_bytes += column.name.size() + column.type.size();
    // 32 columns with a 1 MiB name and a 1 MiB type reach exactly 64 MiB and pass; the 33rd is
    // refused.
    if (header_bytes > kMaxHeadersTotal)
      throw KestruneError::io(IoKind::TooLarge, "the column headers are larger than the 64 MiB accepted");
    out.columns.push_back(std::move(column));
  }
  if (sink) sink->columns(out.columns);
  std::uint64_t count = co_await s.read_varint();
  // Values that have fully arrived are decoded in place; only one that runs past the buffer is awaited.
  for (std::uint64_t i = 0; i < count; ++i) {
    KestruneValueView view;
    // Zero means that the value was not decoded in place; nothing has been consumed then, so
    // read_value() starts at the same byte.
    if (std::size_t used = take_value_view(s.buffered(), view)) {
      if (sink)
        sink->value(view);
      else
        out.values.push_back(owned(view));
      s.consume(used);
      continue;
    }
    KestruneValue value = co_await s.read_value();
    if (sink)
      sink->value(view_of(value));
    else
      out.values.push_back(std::move(value));
  }
  out.rows_affected = co_await s.read_varint();
  out.duration = co_await s.read_varint();
  // 7 values for 3 columns leave 1 over and are refused; the test on the column count keeps a zero
  // out of the division.
  if ((columns == 0 && count > 0) || (columns > 0 && count % columns != 0))
    throw KestruneError::value_count(count, columns);
  co_return out;
}

}  // namespace qx::kestrune
