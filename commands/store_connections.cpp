// Saved connections and saved queries with their history: the store's statements run inside store/;
// here the arguments are read (state first, then arguments in declared order) and replies written.

#include "client-store/connections.h"
#include "client-store/history.h"
#include "client-store/queries.h"
#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"
#include "database/settings/read.h"

namespace qx::commands {
namespace {

settings::ConnectionConfig config_argument(const Args& args) {
  return args.record("config",
                     [](const nlohmann::json& value) { return settings::deserialize_connection_config_value(value); });
}

}  // namespace

asio::awaitable<Reply> connection_list(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto items = co_await store::list_connections(client);
  co_return json_raw(store::write_connection_list(items));
}

asio::awaitable<Reply> create_connection(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto name = args.text("name");
  auto config = config_argument(args);
  auto cid = co_await store::insert_connection(client, std::move(name), std::move(config));
  co_return json_text(cid);
}

asio::awaitable<Reply> update_connection(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto cid = args.text("cid");
  auto name = args.text("name");
  auto config = config_argument(args);
  co_await store::update_connection(client, std::move(cid), std::move(name), std::move(config));
  co_return json_null();
}

asio::awaitable<Reply> delete_connection(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto cid = Args(call).text("cid");
  co_await store::delete_connection(client, cid);
  // The connection's windows go with it, and they must not come back at their old places.
  co_await on_main(ctx.main, [&] {
    for (const std::string& label : {cid, "backup_" + cid}) {
      ctx.windows.forget_window_state(label);
      ctx.windows.close_window(label, [] {});
    }
  });
  co_return json_null();
}

asio::awaitable<Reply> connection_sort(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto cids = Args(call).texts("cids");
  co_await store::connection_sort(client, std::move(cids));
  co_return json_null();
}

asio::awaitable<Reply> query_list(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto cid = Args(call).text("cid");
  auto items = co_await store::query_list(client, std::move(cid));
  co_return json_raw(store::write_query_list(items));
}

asio::awaitable<Reply> create_query(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto cid = args.text("cid");
  auto name = args.text("name");
  auto content = args.text("content");
  auto qid = co_await store::insert_query(client, std::move(cid), std::move(name), std::move(content));
  co_return json_text(qid);
}

asio::awaitable<Reply> import_query(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto cid = args.text("cid");
  auto path = args.text("path");
  co_await store::import_query(client, std::move(cid), std::move(path));
  co_return json_null();
}

asio::awaitable<Reply> query_content(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto qid = Args(call).text("qid");
  auto content = co_await store::select_query_content(client, std::move(qid));
  co_return json_text(content);
}

asio::awaitable<Reply> update_query(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto qid = args.text("qid");
  auto content = args.text("content");
  co_await store::update_query(client, std::move(qid), std::move(content));
  co_return json_null();
}

asio::awaitable<Reply> duplicate_query(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto qid = Args(call).text("qid");
  co_await store::duplicate_query(client, std::move(qid));
  co_return json_null();
}

asio::awaitable<Reply> rename_query(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto qid = args.text("qid");
  auto name = args.text("name");
  co_await store::rename_query(client, std::move(qid), std::move(name));
  co_return json_null();
}

asio::awaitable<Reply> export_query(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto qid = args.text("qid");
  auto path = args.text("path");
  co_await store::export_query(client, std::move(qid), std::move(path));
  co_return json_null();
}

asio::awaitable<Reply> delete_query(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto qid = Args(call).text("qid");
  co_await store::delete_query(client, std::move(qid));
  co_return json_null();
}

asio::awaitable<Reply> create_query_history(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto cid = args.text("cid");
  auto qid = args.text("qid");
  auto content = args.text("content");
  auto error = args.optional_text("errorContent");
  co_await store::create_query_history(client, std::move(cid), std::move(qid), std::move(content),
                                       std::move(error));
  co_return json_null();
}

asio::awaitable<Reply> clear_query_history(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto qid = Args(call).text("qid");
  co_await store::clear_query_history(client, std::move(qid));
  co_return json_null();
}

asio::awaitable<Reply> query_history_list(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto qid = args.text("qid");
  const auto page = args.i32("page");
  const auto limit = args.i32("limit");
  auto items = co_await store::query_history_list(client, std::move(qid), page, limit);
  co_return json_raw(store::write_history_list(items));
}

}  // namespace qx::commands
