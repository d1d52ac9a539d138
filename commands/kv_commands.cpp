// The key-value commands: each reads its arguments, finds the calling window's store and calls one of its
// operations. A connection opened read-only refuses set, delete and the console's writes, whatever the page
// says: the stores themselves check no access right.

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"
#include "db/kv.h"
#include "db/store.h"
#include "kv/json_forms.h"
#include "result/error.h"

namespace qx::commands {
namespace {

struct Store {
  kv::KvDatabasePtr store;
  bool readonly = false;
  db::DatabaseConnection connection;  // whose close ends the store's call in flight
};

asio::awaitable<Store> window_store(Context& ctx, const Call& call) {
  auto connection = co_await ctx.connections.get(call.label);
  const auto* kv = std::get_if<std::shared_ptr<db::KvConnection>>(&connection.handle());
  if (!kv || !*kv) throw result::DatabaseError::invalid_database_type();
  co_return Store{(*kv)->store, connection.readonly(), connection};
}

template <class T>
T read_arg(const Args& args, std::string_view key) {
  return args.from_source(key, [](json::Source& s) { return json::read_value<T>(s); });
}

// kv_keys' arguments, in their order.
struct KeysArgs {
  std::string ns;
  std::optional<kv::Cursor> cursor;
  std::optional<std::string> search;
};

KeysArgs keys_args(const Call& call) {
  Args args(call);
  KeysArgs out;
  out.ns = args.text("namespace");
  if (args.present("cursor")) out.cursor = read_arg<kv::Cursor>(args, "cursor");
  out.search = args.optional_text("search");
  return out;
}

}  // namespace

asio::awaitable<Reply> kv_namespaces(Context& ctx, const Call& call) {
  auto s = co_await window_store(ctx, call);
  auto listing = s.store->namespaces();
  co_return json_raw(kv::namespaces_json(co_await db::while_open(s.connection, std::move(listing))));
}

asio::awaitable<Reply> kv_keys(Context& ctx, const Call& call) {
  auto [ns, cursor, search] = keys_args(call);
  auto s = co_await window_store(ctx, call);
  auto page = s.store->keys(std::move(ns), std::move(cursor), kv::kKeysPageLimit, std::move(search));
  co_return json_raw(kv::to_json(co_await db::while_open(s.connection, std::move(page))));
}

// A page read ahead answers without a task: the listing's next page is asked for as soon as the last one is
// shown, and is then usually on its way already.
bool kv_keys_quick(Context& ctx, const Call& call, ReplyFn& done, std::function<void(ReplyFn)> as_task) {
  const auto [ns, cursor, search] = keys_args(call);
  auto connection = ctx.connections.try_get(call.label);
  if (!connection) return false;
  const auto* kv = std::get_if<std::shared_ptr<db::KvConnection>>(&connection->handle());
  if (!kv || !*kv) return false;
  kv::KvDatabase::KeysAnswer answer = [done, as_task = std::move(as_task)](std::optional<kv::KeysPage> page) {
    if (page) {
      done(json_raw(kv::to_json(*page)));
    } else {
      as_task(done);
    }
  };
  if (!(*kv)->store->keys_on_their_way(ns, cursor, kv::kKeysPageLimit, search, ctx.runtime.executor(),
                                       answer))
    return false;
  done = nullptr;
  return true;
}

asio::awaitable<Reply> kv_get(Context& ctx, const Call& call) {
  Args args(call);
  auto ns = args.text("namespace");
  auto key = read_arg<kv::Key>(args, "key");
  auto s = co_await window_store(ctx, call);
  auto reading = s.store->get(std::move(ns), std::move(key));
  co_return json_raw(kv::to_json(co_await db::while_open(s.connection, std::move(reading))));
}

// Asked of the store, never inferred from a read: a value the page cannot show still exists.
asio::awaitable<Reply> kv_exists(Context& ctx, const Call& call) {
  Args args(call);
  auto ns = args.text("namespace");
  auto key = read_arg<kv::Key>(args, "key");
  auto s = co_await window_store(ctx, call);
  auto asking = s.store->exists(std::move(ns), std::move(key));
  co_return json_bool(co_await db::while_open(s.connection, std::move(asking)));
}

asio::awaitable<Reply> kv_get_content(Context& ctx, const Call& call) {
  Args args(call);
  auto ns = args.text("namespace");
  auto key = read_arg<kv::Key>(args, "key");
  auto s = co_await window_store(ctx, call);
  auto reading = s.store->get_content(std::move(ns), std::move(key));
  co_return json_raw(kv::to_json(co_await db::while_open(s.connection, std::move(reading))));
}

asio::awaitable<Reply> kv_download_content(Context& ctx, const Call& call) {
  Args args(call);
  auto ns = args.text("namespace");
  auto key = read_arg<kv::Key>(args, "key");
  auto path = args.text("path");
  auto s = co_await window_store(ctx, call);
  auto downloading = s.store->download_content(std::move(ns), std::move(key), std::move(path));
  co_await db::while_open(s.connection, std::move(downloading));
  co_return json_null();
}

asio::awaitable<Reply> kv_set(Context& ctx, const Call& call) {
  Args args(call);
  auto ns = args.text("namespace");
  auto key = read_arg<kv::Key>(args, "key");
  auto value = read_arg<kv::KvInput>(args, "value");
  // The digest of the Redis value the page opened: the write is refused once another client changed the key.
  value.opened = args.optional_text("opened");
  auto s = co_await window_store(ctx, call);
  if (s.readonly) throw kv::KvError::read_only();
  auto writing = s.store->set(std::move(ns), std::move(key), std::move(value));
  co_await db::while_open(s.connection, std::move(writing));
  co_return json_null();
}

asio::awaitable<Reply> kv_delete(Context& ctx, const Call& call) {
  Args args(call);
  auto ns = args.text("namespace");
  auto key = read_arg<kv::Key>(args, "key");
  auto s = co_await window_store(ctx, call);
  if (s.readonly) throw kv::KvError::read_only();
  auto deleting = s.store->remove(std::move(ns), std::move(key));
  co_await db::while_open(s.connection, std::move(deleting));
  co_return json_null();
}

asio::awaitable<Reply> kv_run_command(Context& ctx, const Call& call) {
  Args args(call);
  auto ns = args.text("namespace");
  auto command = args.text("command");
  const bool readonly = args.boolean("readonly");
  auto s = co_await window_store(ctx, call);
  const auto running = ctx.console_stops.start(call.label);
  struct Forget {
    ConsoleStops& stops;
    const std::string& label;
    std::uint64_t id;
    ~Forget() { stops.end(label, id); }
  } forget{ctx.console_stops, call.label, running.id};
  auto command_run = s.store->run_command(std::move(ns), std::move(command), readonly || s.readonly);
  auto stoppable = with_cancel(db::while_open(s.connection, std::move(command_run)), running.stop.token());
  try {
    co_return json_raw(kv::run_command_json(co_await std::move(stoppable)));
  } catch (const Cancelled&) {
    // By kv_stop_command: a command on a connection of its own has had it closed, one on the shared
    // connection has its reply dropped as it comes.
  }
  throw kv::KvError::custom("Stopped.");
}

// The structured text of a console reply, made when the user asks for it: the reply line carries only the
// view, and a long reply's text would double it. It goes as its UTF-8 bytes, which a long reply's page takes
// as the shell holds them, not as a JSON string to be quoted, copied and parsed whole.
asio::awaitable<Reply> kv_raw_reply(Context& ctx, const Call& call) {
  Args args(call);
  const std::int64_t reply = args.i64("reply");
  auto s = co_await window_store(ctx, call);
  if (reply <= 0) throw kv::KvError::raw_reply_gone();
  auto making = s.store->raw_reply(static_cast<std::uint64_t>(reply));
  auto text = co_await db::while_open(s.connection, std::move(making));
  co_return BytesReply{std::move(text)};
}

// Ends the window's console command, if one runs: a wait the user started can always be left.
asio::awaitable<Reply> kv_stop_command(Context& ctx, const Call& call) {
  ctx.console_stops.stop(call.label);
  co_return json_null();
}

}  // namespace qx::commands
