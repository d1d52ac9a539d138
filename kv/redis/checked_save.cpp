#include "kv/redis/checked_save.h"

#include "kv/redis/value_digest.h"
#include "support/utf8.h"

namespace qx::kv::redis {
namespace {

using RK = RespValue::Kind;

// The digest of a collection's value from the elements of read_of's reply, each taken as it arrives and
// dropped (RespReader::stream_elements): none when the reply is no value the page could have opened.
class StreamedDigest {
 public:
  explicit StreamedDigest(RedisValue::Type type) : type_(type), digest_(type) {}

  void element(RespValue&& e) {
    if (unreadable_) return;
    try {
      switch (type_) {
        case RedisValue::List:
        case RedisValue::Set:
          digest_.add(taken_text(e));
          break;
        case RedisValue::Zset:
        case RedisValue::Hash:
          // A pair of its own, or (a flat array or a map) the first or second half of one.
          if (e.kind == RK::Array) {
            if (e.items.size() != 2 || first_) wrong_shape();
            digest_.add(taken_text(e.items[0]), taken_text(e.items[1]));
          } else if (first_) {
            digest_.add(*first_, taken_text(e));
            first_.reset();
          } else {
            first_ = taken_text(e);
          }
          break;
        case RedisValue::Stream:
          digest_.add(stream_entry_of(e));
          break;
        default:
          wrong_shape();
      }
    } catch (const KvError&) {
      unreadable_ = true;  // text that is not UTF-8, or not the shape of the type
    }
  }

  // text_of's text, moved out of the element rather than copied.
  static std::string taken_text(RespValue& v) {
    if (v.kind != RK::Bulk && v.kind != RK::SimpleString && v.kind != RK::Verbatim) return text_of(v);
    if (!is_valid_utf8(v.text)) text_of(v);  // throws as it does
    return std::move(v.text);
  }

  std::optional<std::string> finish(const RespValue& reply) {
    const bool collection = reply.kind == RK::Array || reply.kind == RK::Set || reply.kind == RK::Map;
    if (unreadable_ || first_ || !collection) return std::nullopt;
    return digest_.finish();
  }

 private:
  RedisValue::Type type_;
  redis::ValueDigest digest_;
  std::optional<std::string> first_;
  bool unreadable_ = false;
};

KvError changed_elsewhere() {
  return KvError::custom(
      "The key was changed by another client after it was opened, so nothing was saved: saving would have "
      "overwritten that change. Reload the key to see its current value, then make your edits again.");
}

}  // namespace

asio::awaitable<CheckedKey> check_key(std::shared_ptr<Connection> conn, std::string ns, std::string k,
                                      std::string opened, std::chrono::milliseconds behind) {
  const redis::Endpoint& endpoint = conn->endpoint();
  CheckedKey check;
  try {
    auto opening = redis::open_redis_stream(endpoint);
    check.stream = co_await std::move(opening);
    Batch watch;
    watch.add({"SELECT", ns}).add({"WATCH", k}).add({"TYPE", k}).add({"MEMORY", "USAGE", k});
    const std::size_t watch_count = watch.count();
    // exchange_once holds its batch by reference until it is done: each is kept in a variable.
    const std::string watch_bytes = watch.take();
    auto watching = redis::exchange_once(*check.stream, check.reader, watch_bytes, watch_count,
                                         endpoint.waits, 0, behind);
    auto watched = co_await std::move(watching);
    check_replies(watched);
    const std::string type = text_of(watched[2]);
    const std::optional<RedisValue::Type> value_type = value_type_of(type);
    check.changed = !value_type;  // gone, or now of a type the page cannot open
    if (!check.changed) {
      Batch read;
      read.add(read_of(type, k));
      const bool text = *value_type == RedisValue::String || *value_type == RedisValue::Json;
      StreamedDigest streamed(*value_type);
      if (!text) check.reader.stream_elements([&streamed](RespValue&& e) { streamed.element(std::move(e)); });
      const std::size_t read_count = read.count();
      const std::string read_bytes = read.take();
      auto reading = redis::exchange_once(*check.stream, check.reader, read_bytes, read_count, endpoint.waits,
                                          redis::owed_by_size(watched[3]), behind);
      auto now = co_await std::move(reading);
      check.reader.stream_elements(nullptr);
      check_replies(now);
      std::optional<std::string> digest;
      if (text) {
        try {
          digest = redis::value_digest(value_of(type, now[0]));
        } catch (const KvError&) {
          // No longer a value the page could have opened (text that is not UTF-8).
        }
      } else {
        digest = streamed.finish(now[0]);
      }
      check.changed = digest != opened;
    }
  } catch (...) {
    check.failure = std::current_exception();
  }
  if ((check.failure || check.changed) && check.stream) {
    check.stream->close();
    check.stream.reset();
  }
  co_return check;
}

asio::awaitable<void> write_if_unchanged(std::shared_ptr<Connection> conn, std::string ns, CheckedKey check,
                                         std::vector<Words> writes, std::optional<std::string> scratch) {
  bool changed = check.changed;
  std::exception_ptr failure = check.failure;
  if (!changed && !failure) {
    try {
      Batch write;
      write.add({"MULTI"});
      for (auto& w : writes) write.add(std::move(w));
      write.add({"EXEC"});
      const std::size_t write_count = write.count();
      const std::string write_bytes = write.take();
      auto writing =
          redis::exchange_once(*check.stream, check.reader, write_bytes, write_count, conn->endpoint().waits);
      auto written = co_await std::move(writing);
      check_replies(written);
      changed = written.back().kind == RK::Nil;
      if (!changed) {
        if (auto refused = transaction_failure(written.back())) throw *refused;
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (check.stream) check.stream->close();
  if ((changed || failure) && scratch) {
    auto discarding = discard(conn, ns, *scratch);
    co_await std::move(discarding);
  }
  if (failure) std::rethrow_exception(failure);
  if (changed) throw changed_elsewhere();
}

asio::awaitable<void> discard(std::shared_ptr<Connection> conn, std::string ns, std::string scratch) {
  try {
    Batch batch;
    batch.add({"SELECT", ns}).add({"DEL", scratch});
    const std::size_t count = batch.count();
    auto deleting = conn->exec(batch.take(), count);
    auto replies = co_await std::move(deleting);
    check_replies(replies);
  } catch (const KvError&) {
  }
}

}  // namespace qx::kv::redis
