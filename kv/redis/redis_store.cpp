// The Redis store: namespaces are the server's logical databases; every batch selects its own database, so
// none relies on what another batch selected on the shared connection.

#include "kv/redis/redis_store.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <charconv>
#include <mutex>

#include "kv/command_line.h"
#include "kv/hex_key.h"
#include "kv/redis/checked_save.h"
#include "kv/redis/connection.h"
#include "kv/redis/console.h"
#include "kv/redis/console_view.h"
#include "kv/redis/kept_replies.h"
#include "kv/redis/value_digest.h"
#include "proxy/error.h"
#include "proxy/tunnel.h"
#include "support/async_mutex.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace qx::kv {
namespace {

using namespace asio::experimental::awaitable_operators;
using redis::RespValue;
using RK = RespValue::Kind;
using redis::Batch;
using redis::CheckedKey;
using redis::items_of;
using redis::pairs_of;
using redis::read_of;
using redis::text_of;
using redis::transaction_failure;
using redis::value_of;
using redis::Words;
using redis::wrong_shape;

std::int64_t integer_of(const RespValue& v) {
  if (v.kind == RK::Integer) return v.integer;
  if (v.kind == RK::Bulk || v.kind == RK::SimpleString) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
    if (ec == std::errc() && end == v.text.data() + v.text.size()) return n;
  }
  wrong_shape();
}

std::uint64_t unsigned_of(const RespValue& v) {
  if (v.kind == RK::Integer && v.integer >= 0) return static_cast<std::uint64_t>(v.integer);
  if (v.kind == RK::Bulk || v.kind == RK::SimpleString) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
    if (ec == std::errc() && end == v.text.data() + v.text.size()) return n;
  }
  wrong_shape();
}

// Seconds a scratch key of `set` lives if it is never renamed.
constexpr int kScratchSeconds = 600;

// The commands that write `value` to the key `to`, which holds nothing yet.
std::vector<Words> writes_of(const RedisValue& value, const std::string& to) {
  auto refuse_empty = [] {
    return KvError::custom("An empty collection cannot be stored: Redis would delete the key");
  };
  auto pairs = [&](const char* command, const auto& entries, auto first, auto second) {
    if (entries.empty()) throw refuse_empty();
    Words w{command, to};
    for (const auto& e : entries) {
      w.push_back(e.*first);
      w.push_back(e.*second);
    }
    return std::vector<Words>{std::move(w)};
  };
  switch (value.value.index()) {
    case RedisValue::String:
      return {{"SET", to, std::get<RedisValue::String>(value.value)}};
    case RedisValue::List:
    case RedisValue::Set: {
      const bool list = value.value.index() == RedisValue::List;
      const auto& items =
          list ? std::get<RedisValue::List>(value.value) : std::get<RedisValue::Set>(value.value);
      if (items.empty()) throw refuse_empty();
      Words w{list ? "RPUSH" : "SADD", to};
      w.insert(w.end(), items.begin(), items.end());
      return {std::move(w)};
    }
    case RedisValue::Zset:
      return pairs("ZADD", std::get<RedisValue::Zset>(value.value), &RedisZsetEntry::score,
                   &RedisZsetEntry::key);
    case RedisValue::Hash:
      return pairs("HSET", std::get<RedisValue::Hash>(value.value), &RedisEntry::key, &RedisEntry::value);
    case RedisValue::Stream: {
      const auto& entries = std::get<RedisValue::Stream>(value.value);
      if (entries.empty()) throw refuse_empty();
      std::vector<Words> writes;
      for (const auto& e : entries) {
        if (e.fields.empty()) throw refuse_empty();
        Words w{"XADD", to, e.id};
        for (const auto& f : e.fields) {
          w.push_back(f.key);
          w.push_back(f.value);
        }
        writes.push_back(std::move(w));
      }
      return writes;
    }
    default:
      return {{"JSON.SET", to, "$", std::get<RedisValue::Json>(value.value)}};
  }
}

// The SCAN step that follows the page last listed, sent as soon as that page came: the next page is
// usually asked for next, and the server scans it while the page travels to its reader.
struct ScanAhead {
  std::string ns;
  std::uint64_t cursor = 0;
  std::uint64_t count = 0;
  std::optional<std::string> search;
  std::chrono::steady_clock::time_point sent;
  AsyncMutex done;                 // held by the step until its replies are in or it failed
  std::vector<RespValue> replies;  // SELECT's and SCAN's; empty when the step failed
  std::uint64_t next = 0;          // the cursor of the step read ahead after this one, if it was
  AsyncLock held;                  // after `done`, which must outlive it
  // A request that took the step before its replies came, answered by the step itself once they do.
  std::mutex answer_mutex;
  bool finished = false;
  KvDatabase::KeysAnswer answer;

  bool answers(const std::string& n, std::uint64_t c, std::uint64_t k,
               const std::optional<std::string>& s) const {
    return ns == n && cursor == c && count == k && search == s;
  }
};

// A step read ahead answers only a request made this soon after it was sent; later ones scan afresh, so a
// listing resumed after a pause does not show the keys of a moment long past.
constexpr std::chrono::seconds kScanAheadFresh{2};

class RedisStore final : public KvDatabase, public std::enable_shared_from_this<RedisStore> {
 public:
  RedisStore(std::shared_ptr<redis::Connection> conn, std::shared_ptr<proxy::SshTunnelStop> tunnel)
      : conn_(std::move(conn)), tunnel_(std::move(tunnel)) {}
  ~RedisStore() override { conn_->close(); }

  std::string debug() const override { return "Redis { conn: ... }"; }

  asio::awaitable<std::vector<NameSpace>> namespaces() const override {
    auto conn = conn_;
    auto sending = conn->exec(redis::encode_command({"CONFIG", "GET", "databases"}), 1);
    auto replies = co_await std::move(sending);
    const RespValue& reply = replies.front();
    if (reply.is_error()) throw KvError::redis(utf8_lossy(redis::server_error_text(reply)));
    auto pairs = pairs_of(reply);
    std::uint64_t n = pairs.empty() ? 16 : unsigned_of(*pairs.front().second);
    if (n == 0) n = 1;
    std::vector<NameSpace> out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 16)));
    for (std::uint64_t i = 0; i < n; ++i) out.push_back({std::to_string(i), std::nullopt});
    co_return out;
  }

  asio::awaitable<KeysPage> keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                 std::optional<std::string> search) const override {
    const std::uint64_t start = scan_start(cursor);
    const std::uint64_t count = scan_count(limit, search);
    std::vector<RespValue> replies;
    std::uint64_t sent_ahead = 0;
    if (auto ahead = take_ahead(ns, start, count, search)) {
      auto waiting = ahead->done.lock();
      auto step = co_await std::move(waiting);
      replies = std::move(ahead->replies);
      sent_ahead = ahead->next;
    }
    if (replies.empty()) {
      auto scanning = run(scan_batch(ns, start, count, search));
      replies = co_await std::move(scanning);
    }
    auto executor = co_await asio::this_coro::executor;
    co_return page_reading_ahead(replies, sent_ahead, executor, ns, count, search);
  }

  bool keys_on_their_way(const std::string& ns, const std::optional<Cursor>& cursor, std::uint64_t limit,
                         const std::optional<std::string>& search, const asio::any_io_executor& executor,
                         KeysAnswer& answer) const override {
    if (cursor && cursor->value.index() != 0) return false;
    auto ahead = take_ahead(ns, scan_start(cursor), scan_count(limit, search), search);
    if (!ahead) return false;
    {
      std::lock_guard guard(ahead->answer_mutex);
      if (!ahead->finished) {
        ahead->answer = std::move(answer);
        return true;
      }
    }
    answer(answer_of(*ahead, executor));
    return true;
  }

  asio::awaitable<KvOutput> get(std::string ns, Key key) const override {
    const std::string k = decode_hex_key(key);
    Batch first;
    first.add({"SELECT", ns}).add({"TYPE", k}).add({"TTL", k}).add({"MEMORY", "USAGE", k});
    auto asking = run(std::move(first));
    auto info = co_await std::move(asking);
    const std::string type = text_of(info[1]);
    const std::int64_t ttl = integer_of(info[2]);
    const std::uint64_t memory = redis::owed_by_size(info[3]);
    if (type == "none" || ttl == -2) throw KvError::key_not_exist();

    Batch second;
    second.add({"SELECT", ns}).add(read_of(type, k));
    // The server's memory use of the value stands for the size of its reply.
    auto reading = run(std::move(second), memory);
    auto replies = co_await std::move(reading);
    RedisValue value = value_of(type, replies[1]);
    KvOutput out;
    out.redis = RedisData{ttl == -1 ? std::nullopt : std::optional<std::int64_t>(ttl), type, memory,
                          redis::value_digest(value)};
    out.value = GenericValue{std::move(value)};
    co_return out;
  }

  asio::awaitable<bool> exists(std::string ns, Key key) const override {
    const std::string k = decode_hex_key(key);
    Batch batch;
    batch.add({"SELECT", ns}).add({"EXISTS", k});
    auto asking = run(std::move(batch));
    auto replies = co_await std::move(asking);
    co_return integer_of(replies[1]) > 0;
  }

  asio::awaitable<void> set(std::string ns, Key key, KvInput input) const override {
    drop_ahead();
    const std::string k = decode_hex_key(key);
    std::optional<std::int64_t> ttl;
    if (input.redis && input.redis->ttl && *input.redis->ttl != -1) {
      if (*input.redis->ttl <= 0)
        throw KvError::custom("The time to live must be a positive number of seconds");
      ttl = input.redis->ttl;
    }
    if (input.value.value.index() == InputValue::Path)
      throw KvError::custom("A Redis key cannot be set from a file");
    const GenericValue& generic = std::get<InputValue::Generic>(input.value.value);
    if (generic.value.index() != GenericValue::Redis) {
      std::string bytes = generic.value.index() == GenericValue::String
                              ? std::get<GenericValue::String>(generic.value)
                              : std::string(std::get<GenericValue::Bytes>(generic.value).begin(),
                                            std::get<GenericValue::Bytes>(generic.value).end());
      Words set{"SET", k, std::move(bytes)};
      if (ttl) {
        set.push_back("EX");
        set.push_back(std::to_string(*ttl));
      }
      if (input.opened) {
        auto checking = check_key(conn_, ns, k, *input.opened);
        CheckedKey check = co_await std::move(checking);
        auto replacing = write_if_unchanged(conn_, ns, std::move(check), {std::move(set)}, std::nullopt);
        co_await std::move(replacing);
        co_return;
      }
      Batch batch;
      batch.add({"SELECT", ns}).add(std::move(set));
      auto writing = run(std::move(batch));
      co_await std::move(writing);
      co_return;
    }
    // The value is built under a scratch key and renamed over the key only when every write succeeded:
    // errors inside a transaction (a bad score, a stream id out of order, a document the server refuses)
    // do not undo the commands before them, so deleting the key first would lose it.
    const std::string scratch = k + ":qx-write-" + uuid_v4();
    Batch batch;
    batch.add({"SELECT", ns}).add({"MULTI"}).add({"DEL", scratch});
    for (auto& w : writes_of(std::get<GenericValue::Redis>(generic.value), scratch)) batch.add(std::move(w));
    // Should the rename never come (a lost connection), the scratch key goes by itself.
    batch.add({"EXPIRE", scratch, std::to_string(kScratchSeconds)}).add({"EXEC"});
    const std::size_t scratch_bytes = batch.size();
    auto writing = run(std::move(batch));
    std::vector<RespValue> written;
    std::optional<CheckedKey> check;
    if (input.opened) {
      // The key is checked while the scratch value is built: WATCH is in force before the check reads the key
      // until EXEC, and the check's round trips take none of the save's time. Its replies may wait on the
      // server behind that batch, as long as that batch's may.
      const auto behind = redis::first_byte_allowance(conn_->endpoint().waits, scratch_bytes);
      auto checking = check_key(conn_, ns, k, *input.opened,
                                std::chrono::duration_cast<std::chrono::milliseconds>(behind));
      auto both = std::move(writing) && std::move(checking);
      auto done = co_await std::move(both);
      written = std::move(std::get<0>(done));
      check = std::move(std::get<1>(done));
    } else {
      written = co_await std::move(writing);
    }
    if (auto failure = transaction_failure(written.back())) {
      if (check && check->stream) check->stream->close();
      auto discarding = discard(conn_, ns, scratch);
      co_await std::move(discarding);
      throw *failure;
    }
    std::vector<Words> writes{{"RENAME", scratch, k}};
    if (ttl)
      writes.push_back({"EXPIRE", k, std::to_string(*ttl)});
    else
      writes.push_back({"PERSIST", k});
    if (check) {
      auto replacing = write_if_unchanged(conn_, ns, std::move(*check), std::move(writes), scratch);
      co_await std::move(replacing);
      co_return;
    }
    Batch replace;
    replace.add({"SELECT", ns}).add({"MULTI"});
    for (auto& w : writes) replace.add(std::move(w));
    replace.add({"EXEC"});
    auto replacing = run(std::move(replace));
    auto replaced = co_await std::move(replacing);
    if (auto failure = transaction_failure(replaced.back())) throw *failure;
  }

  asio::awaitable<void> remove(std::string ns, Key key) const override {
    drop_ahead();
    const std::string k = decode_hex_key(key);
    Batch batch;
    batch.add({"SELECT", ns}).add({"DEL", k});
    auto deleting = run(std::move(batch));
    co_await std::move(deleting);
  }

  asio::awaitable<RunCommandResult> run_command(std::string ns, std::string command,
                                                bool readonly) const override {
    drop_ahead();
    auto conn = conn_;
    auto running =
        redis::run_console_command(std::move(conn), std::move(ns), std::move(command), readonly, kept_);
    co_return co_await std::move(running);
  }

  asio::awaitable<ByteBuffer> raw_reply(std::uint64_t reply) const override {
    auto kept = kept_.find(reply);
    if (!kept) throw KvError::raw_reply_gone();
    co_return redis::raw_reply_text(*kept);
  }

 private:
  // GCC 12 frees class temporaries in a co_await operand twice: callers build the task first.
  asio::awaitable<std::vector<RespValue>> run(Batch batch, std::uint64_t owed_bytes = 0) const {
    auto conn = conn_;
    const std::size_t count = batch.count();
    auto sending = conn->exec(batch.take(), count, owed_bytes);
    auto replies = co_await std::move(sending);
    check_replies(replies);
    co_return replies;
  }

  // The next cursor of a SCAN step's replies; 0 (none) when they are not a SCAN reply.
  static std::uint64_t next_cursor(const std::vector<RespValue>& replies) {
    if (replies.size() != 2 || replies[1].kind != RK::Array || replies[1].items.size() != 2) return 0;
    try {
      return unsigned_of(replies[1].items[0]);
    } catch (const KvError&) {
      return 0;
    }
  }

  static Batch scan_batch(const std::string& ns, std::uint64_t cursor, std::uint64_t count,
                          const std::optional<std::string>& search) {
    Words scan{"SCAN", std::to_string(cursor), "COUNT", std::to_string(count)};
    if (search) {
      scan.push_back("MATCH");
      scan.push_back(*search);
    }
    Batch batch;
    batch.add({"SELECT", ns}).add(std::move(scan));
    return batch;
  }

  // The SCAN cursor a page starts at: 0 for the first page; a cursor of another store is refused.
  static std::uint64_t scan_start(const std::optional<Cursor>& cursor) {
    if (!cursor) return 0;
    if (cursor->value.index() != 0) throw KvError::cursor_mismatch("Number");
    return std::get<0>(cursor->value);
  }

  // A search scans wider steps, since most keys of each step do not match.
  static std::uint64_t scan_count(std::uint64_t limit, const std::optional<std::string>& search) {
    return search ? std::max<std::uint64_t>(limit, 1000) : limit;
  }

  // The page of a SELECT and SCAN reply; the step after it is read ahead unless `sent_ahead` is it already.
  KeysPage page_reading_ahead(const std::vector<RespValue>& replies, std::uint64_t sent_ahead,
                              const asio::any_io_executor& executor, const std::string& ns,
                              std::uint64_t count, const std::optional<std::string>& search) const {
    const RespValue& reply = replies[1];
    if (reply.kind != RK::Array || reply.items.size() != 2) wrong_shape();
    KeysPage page;
    const std::uint64_t next = unsigned_of(reply.items[0]);
    if (next != 0 && next != sent_ahead) read_ahead(executor, ns, next, count, search);
    for (const auto& key : items_of(reply.items[1])) {
      if (key.kind != RK::Bulk && key.kind != RK::SimpleString) wrong_shape();
      page.keys.push_back(key_from_bytes(key.text));
    }
    if (next != 0) page.cursor = Cursor{next};
    return page;
  }

  // The page of a finished step read ahead; nothing when it failed or its reply is not a page, so that the
  // request runs as usual and reports that.
  std::optional<KeysPage> answer_of(const ScanAhead& ahead, const asio::any_io_executor& executor) const {
    if (ahead.replies.empty()) return std::nullopt;
    try {
      return page_reading_ahead(ahead.replies, ahead.next, executor, ahead.ns, ahead.count, ahead.search);
    } catch (const KvError&) {
      return std::nullopt;
    }
  }

  // The step read ahead for exactly this request, if one was sent lately; taken, so it answers only once.
  std::shared_ptr<ScanAhead> take_ahead(const std::string& ns, std::uint64_t cursor, std::uint64_t count,
                                        const std::optional<std::string>& search) const {
    std::lock_guard guard(ahead_mutex_);
    auto ahead = std::exchange(ahead_, nullptr);
    if (!ahead || !ahead->answers(ns, cursor, count, search)) return nullptr;
    if (std::chrono::steady_clock::now() - ahead->sent > kScanAheadFresh) return nullptr;
    return ahead;
  }

  // A write may change what the next step lists: it is sent again when asked for.
  void drop_ahead() const {
    std::lock_guard guard(ahead_mutex_);
    ahead_.reset();
  }

  void read_ahead(const asio::any_io_executor& executor, const std::string& ns, std::uint64_t cursor,
                  std::uint64_t count, const std::optional<std::string>& search) const {
    auto ahead = std::make_shared<ScanAhead>();
    ahead->ns = ns;
    ahead->cursor = cursor;
    ahead->count = count;
    ahead->search = search;
    ahead->sent = std::chrono::steady_clock::now();
    ahead->held = std::move(*ahead->done.try_lock());
    {
      std::lock_guard guard(ahead_mutex_);
      ahead_ = ahead;
    }
    asio::co_spawn(executor, fetch_ahead(weak_from_this(), std::move(ahead)), asio::detached);
  }

  // Runs a step read ahead unless its store has gone; a failure leaves it without replies, and the request
  // it was meant for then scans itself (and reports the failure).
  static asio::awaitable<void> fetch_ahead(std::weak_ptr<const RedisStore> weak,
                                           std::shared_ptr<ScanAhead> ahead) {
    std::shared_ptr<redis::Connection> conn;
    if (auto store = weak.lock()) conn = store->conn_;
    if (conn) {
      try {
        Batch batch = scan_batch(ahead->ns, ahead->cursor, ahead->count, ahead->search);
        auto sending = conn->exec(batch.take(), batch.count());
        auto replies = co_await std::move(sending);
        check_replies(replies);
        // Already asked for: the step after it goes now, not once the asking task has been resumed.
        bool asked = ahead->done.waiting() > 0;
        if (!asked) {
          std::lock_guard guard(ahead->answer_mutex);
          asked = static_cast<bool>(ahead->answer);
        }
        if (asked) ahead->next = next_cursor(replies);
        if (ahead->next != 0) {
          if (auto store = weak.lock()) {
            auto executor = co_await asio::this_coro::executor;
            store->read_ahead(executor, ahead->ns, ahead->next, ahead->count, ahead->search);
          }
        }
        ahead->replies = std::move(replies);
      } catch (...) {
        ahead->replies.clear();
      }
    }
    KeysAnswer answer;
    {
      std::lock_guard guard(ahead->answer_mutex);
      ahead->finished = true;
      answer = std::move(ahead->answer);
    }
    ahead->held.unlock();
    if (!answer) co_return;
    auto executor = co_await asio::this_coro::executor;
    // The step after this one goes out first (its start is queued ahead of this), so that the server scans
    // while the page is built.
    if (ahead->next != 0) co_await asio::post(executor, asio::use_awaitable);
    auto store = weak.lock();
    answer(store ? store->answer_of(*ahead, executor) : std::nullopt);
  }

  std::shared_ptr<redis::Connection> conn_;
  std::shared_ptr<proxy::SshTunnelStop> tunnel_;
  mutable redis::KeptReplies kept_;  // the console's replies, for their structured text
  mutable std::mutex ahead_mutex_;
  mutable std::shared_ptr<ScanAhead> ahead_;
};

}  // namespace

asio::awaitable<KvDatabasePtr> open_redis_store(settings::RedisConfig config, redis::Waits waits) {
  std::string host = config.host.value_or("localhost");
  const std::uint16_t port = config.port.value_or(6379);
  redis::Endpoint ep;
  ep.waits = waits;
  ep.host = host;
  ep.port = port;
  std::shared_ptr<proxy::SshTunnelStop> tunnel;
  if (config.proxy) {
    try {
      auto starting = proxy::start_ssh_tunnel(host, config.proxy->ssh(), port);
      auto t = co_await std::move(starting);
      ep.host = t.local.address().to_string();
      ep.port = t.local.port();
      tunnel = std::move(t.stop);
    } catch (const std::exception& e) {
      throw KvError::proxy(e.what());
    }
  }
  ep.username = std::move(config.username);
  ep.password = std::move(config.password);
  if (config.tls.enabled) {
    const auto& c = config.tls.config;
    if (c.cert.has_value() != c.key.has_value()) {
      throw KvError::custom("TLS certificate and key must be provided at the same time");
    }
    net::TlsOptions tls;
    // Through a tunnel the certificate still names the configured host, so that is what is checked and sent.
    tls.peer_name = std::string(host);
    tls.verify_chain = !config.tls.insecure;
    tls.verify_host = !config.tls.insecure;
    try {
      if (c.ca) tls.extra_root = net::TlsCertificate::from_pem(*c.ca).impl;
      if (c.cert) tls.identity = net::TlsIdentity::from_pem(*c.cert, *c.key).impl;
    } catch (const std::exception& e) {
      throw KvError::redis(e.what());
    }
    ep.tls = std::move(tls);
  }
  auto conn = redis::Connection::create(co_await asio::this_coro::executor, std::move(ep));
  auto connecting = conn->connect();
  co_await std::move(connecting);
  co_return std::make_shared<RedisStore>(std::move(conn), std::move(tunnel));
}

}  // namespace qx::kv
