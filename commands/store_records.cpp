// Dashboard widgets and per-connection storage.

#include "client-store/dashboard.h"
#include "client-store/storage.h"
#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"

namespace qx::commands {
namespace {

store::WidgetConfig widget_config_argument(const Args& args) {
  return args.record("config", [](const nlohmann::json& value) { return store::read_widget_config_arg(value); });
}

}  // namespace

asio::awaitable<Reply> widget_list(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto cid = Args(call).text("cid");
  auto items = co_await store::widget_list(client, std::move(cid));
  co_return json_raw(store::write_widget_list(items));
}

asio::awaitable<Reply> create_widget(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto cid = args.text("cid");
  const auto width = args.u32("width");
  const auto height = args.u32("height");
  const auto x = args.u32("x");
  const auto y = args.u32("y");
  auto config = widget_config_argument(args);
  auto wid = co_await store::create_widget(client, std::move(cid), width, height, x, y, std::move(config));
  co_return json_text(wid);
}

asio::awaitable<Reply> delete_widget(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto wid = Args(call).text("wid");
  co_await store::delete_widget(client, std::move(wid));
  co_return json_null();
}

asio::awaitable<Reply> update_widget_position(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto wid = args.text("wid");
  const auto x = args.u32("x");
  const auto y = args.u32("y");
  co_await store::update_widget_position(client, std::move(wid), x, y);
  co_return json_null();
}

asio::awaitable<Reply> update_widget_size(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto wid = args.text("wid");
  const auto width = args.u32("width");
  const auto height = args.u32("height");
  co_await store::update_widget_size(client, std::move(wid), width, height);
  co_return json_null();
}

asio::awaitable<Reply> update_widget_config(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto wid = args.text("wid");
  auto config = widget_config_argument(args);
  co_await store::update_widget_config(client, std::move(wid), std::move(config));
  co_return json_null();
}

asio::awaitable<Reply> get_storage(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto cid = args.text("cid");
  auto key = args.text("key");
  auto value = co_await store::get_storage(client, std::move(cid), std::move(key));
  co_return json_text(value);
}

asio::awaitable<Reply> set_storage(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto cid = args.text("cid");
  auto key = args.text("key");
  auto value = args.text("value");
  co_await store::set_storage(client, std::move(cid), std::move(key), std::move(value));
  co_return json_null();
}

asio::awaitable<Reply> delete_storage(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto cid = args.text("cid");
  auto key = args.text("key");
  co_await store::delete_storage(client, std::move(cid), std::move(key));
  co_return json_null();
}

}  // namespace qx::commands
