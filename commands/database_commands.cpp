// The database commands: each finds the calling window's connection by its label. Arguments are read
// before the connection store is touched; no engine call runs under the store's lock, and closing the
// connection ends the calls still running on it. Database failures
// reach the page as their display text through the router's failure reply.

#include <chrono>

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"
#include "db/connect.h"
#include "db/dispatch.h"
#include "result/first_rows.h"
#include "settings/read.h"
#include "support/base64.h"
#include "support/trust.h"

namespace qx::commands {
namespace {

settings::ConnectionConfig config_argument(const Call& call) {
  return Args(call).record("config", [](const nlohmann::json& value) {
    return settings::deserialize_connection_config_value(value);
  });
}

// A statement still running after this long sends its first rows to the page ahead of its reply.
constexpr std::chrono::milliseconds kFirstRowsAfter{200};

// The first rows go to the calling window only, as the event "sql-query-first-rows" carrying the page's id
// for the run and the rows' query document in base64.
std::shared_ptr<result::FirstRows> first_rows_event(Context& ctx, const std::string& label,
                                                    std::uint32_t id) {
  return std::make_shared<result::FirstRows>([&ctx, label, id](ByteBuffer document) {
    std::string payload =
        R"({"id":)" + std::to_string(id) + R"(,"document":")" + base64_encode(document.span()) + R"("})";
    ctx.main.post([&windows = ctx.windows, label, payload = std::move(payload)] {
      windows.emit_to(label, "sql-query-first-rows", payload);
    });
  });
}

// One count or null per text.
db::ExpectedCounts expected_counts(const Args& args, std::size_t texts) {
  return args.record("expected", [texts](const nlohmann::json& value) {
    if (!value.is_array() || value.size() != texts)
      throw std::invalid_argument("expected a list of one row count or null per text");
    db::ExpectedCounts out;
    for (const auto& n : value) {
      if (!n.is_null() && !n.is_number_unsigned())
        throw std::invalid_argument("a row count is a whole number");
      out.push_back(n.is_null() ? std::nullopt : std::optional(n.get<std::uint64_t>()));
    }
    return out;
  });
}

}  // namespace

asio::awaitable<Reply> test(Context& ctx, const Call& call) {
  auto config = config_argument(call);
  auto version = co_await db::database_test(ctx.runtime, std::move(config));
  co_return version ? json_text(*version) : json_null();
}

asio::awaitable<Reply> connect(Context& ctx, const Call& call) {
  auto config = config_argument(call);
  co_await db::connect_window(ctx.connections, ctx.runtime, call.label, std::move(config));
  co_return json_null();
}

// The user's answer to a trust question that a test or connect failed with: true when the question was still
// waiting (an accepted key is then recorded), false when it was not.
asio::awaitable<Reply> trust_answer(Context& ctx, const Call& call) {
  Args args(call);
  auto id = static_cast<std::uint64_t>(args.i64("id"));
  bool accept = args.boolean("accept");
  auto answering = [id, accept] { return answer_trust_question(id, accept); };
  co_return json_bool(co_await ctx.runtime.run_blocking(std::move(answering)));
}

asio::awaitable<Reply> close(Context& ctx, const Call& call) {
  co_await ctx.connections.remove(call.label);
  co_return json_null();
}

// Answered on the calling thread when the store is free: the connection is out of it and closing by then.
// Its session says goodbye here where that cannot wait, else the io thread lets go of it behind the reply.
bool close_quick(Context& ctx, const Call& call, ReplyFn& done, std::function<void(ReplyFn)>) {
  const bool removed = ctx.connections.try_remove(call.label, [&ctx](asio::awaitable<void> releasing) {
    ctx.runtime.spawn(std::move(releasing), [](std::exception_ptr) {});
  });
  if (!removed) return false;
  std::exchange(done, nullptr)(json_null());
  return true;
}

asio::awaitable<Reply> sql_select(Context& ctx, const Call& call) {
  auto sql = Args(call).text("sql");
  auto connection = co_await ctx.connections.get(call.label);
  auto bytes = co_await db::while_open(connection, db::database_select_reply(connection, std::move(sql)));
  co_return BytesReply{std::move(bytes)};
}

// With `firstRows` (the page's id for the run), a statement that runs past kFirstRowsAfter sends its first
// rows as an event before its reply; the reply itself is the same either way.
asio::awaitable<Reply> sql_query(Context& ctx, const Call& call) {
  Args args(call);
  auto sql = args.text("sql");
  std::shared_ptr<result::FirstRows> first;
  if (args.present("firstRows")) first = first_rows_event(ctx, call.label, args.u32("firstRows"));
  auto connection = co_await ctx.connections.get(call.label);
  asio::steady_timer due(co_await asio::this_coro::executor, kFirstRowsAfter);
  if (first)
    due.async_wait([first](std::error_code ec) {
      if (!ec) first->want();
    });
  struct Stop {
    result::FirstRows* first;
    ~Stop() {
      if (first) first->stop();
    }
  } stop{first.get()};
  auto bytes =
      co_await db::while_open(connection, db::database_query_reply(connection, std::move(sql), first));
  co_return BytesReply{std::move(bytes)};
}

asio::awaitable<Reply> sql_execute(Context& ctx, const Call& call) {
  auto sql = Args(call).text("sql");
  auto connection = co_await ctx.connections.get(call.label);
  co_await db::while_open(connection, db::database_execute(connection, std::move(sql)));
  co_return json_null();
}

// With `expected` (one row count or null per text), each text's count as the server gives it inside the
// transaction is held to its own: the first that differs rolls the whole set back, and the reply names it as
// {"index":…,"affected":…}. Null when the set was committed with every count checked; {"unchecked":true} when
// it was committed but the kind gives no count inside a transaction it can roll back. When the session
// already had a transaction open, the set ran inside it and is kept only if that transaction commits: the
// reply then has "inTransaction":true (with "unchecked", or alone, when the set was applied).
asio::awaitable<Reply> sql_transaction(Context& ctx, const Call& call) {
  Args args(call);
  auto sqls = args.texts("sqls");
  if (!args.present("expected")) {
    auto connection = co_await ctx.connections.get(call.label);
    co_await db::while_open(connection, db::database_transaction(connection, std::move(sqls)));
    co_return json_null();
  }
  auto expected = expected_counts(args, sqls.size());
  auto connection = co_await ctx.connections.get(call.label);
  auto outcome = co_await db::while_open(
      connection, db::database_counted_transaction(connection, std::move(sqls), std::move(expected)));
  std::string members;
  if (!outcome.checked)
    members = R"("unchecked":true)";
  else if (outcome.mismatch)
    members = R"("index":)" + std::to_string(outcome.mismatch->index) + R"(,"affected":)" +
              std::to_string(outcome.mismatch->affected);
  if (outcome.in_open_transaction)
    members += (members.empty() ? "" : ",") + std::string(R"("inTransaction":true)");
  if (members.empty()) co_return json_null();
  co_return json_raw("{" + members + "}");
}

}  // namespace qx::commands
