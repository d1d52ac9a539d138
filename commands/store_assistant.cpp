// The assistant's providers, chats and agents.

#include "client-store/agents.h"
#include "client-store/chats.h"
#include "client-store/providers.h"
#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"

namespace qx::commands {

asio::awaitable<Reply> provider_list(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto items = co_await store::provider_list(client);
  co_return json_raw(store::write_provider_list(items));
}

asio::awaitable<Reply> create_provider(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto name = args.text("name");
  auto config = args.object("config");
  auto models = args.array("models");
  const auto id = co_await store::create_provider(client, std::move(name), std::move(config), std::move(models));
  co_return json_int(id);
}

asio::awaitable<Reply> update_provider(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  const auto id = args.i64("id");
  auto name = args.text("name");
  auto config = args.object("config");
  auto models = args.array("models");
  co_await store::update_provider(client, id, std::move(name), std::move(config), std::move(models));
  co_return json_null();
}

asio::awaitable<Reply> delete_provider(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  const auto id = Args(call).i64("id");
  co_await store::delete_provider(client, id);
  co_return json_null();
}

asio::awaitable<Reply> chat_list(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto cid = Args(call).text("cid");
  auto items = co_await store::chat_list(client, std::move(cid));
  co_return json_raw(store::write_chat_list(items));
}

asio::awaitable<Reply> create_chat(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto cid = Args(call).text("cid");
  const auto id = co_await store::create_chat(client, std::move(cid));
  co_return json_int(id);
}

asio::awaitable<Reply> delete_chat(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  const auto id = Args(call).i64("id");
  co_await store::delete_chat(client, id);
  co_return json_null();
}

asio::awaitable<Reply> delete_all_chats(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto cid = Args(call).text("cid");
  auto chat = co_await store::delete_all_chats(client, std::move(cid));
  co_return json_raw(store::write_chat_item(chat));
}

asio::awaitable<Reply> get_chat_detail(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  const auto id = Args(call).i64("id");
  auto detail = co_await store::get_chat_detail(client, id);
  co_return json_raw(store::write_chat_detail(detail));
}

asio::awaitable<Reply> update_chat_name(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  const auto id = args.i64("id");
  auto name = args.text("name");
  co_await store::update_chat_name(client, id, std::move(name));
  co_return json_null();
}

asio::awaitable<Reply> update_chat_config(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  const auto id = args.i64("id");
  auto config = args.object("config");
  co_await store::update_chat_config(client, id, std::move(config));
  co_return json_null();
}

asio::awaitable<Reply> update_chat_messages(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  const auto id = args.i64("id");
  auto messages = args.array("messages");
  co_await store::update_chat_messages(client, id, std::move(messages));
  co_return json_null();
}

asio::awaitable<Reply> agent_list(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  auto items = co_await store::agent_list(client);
  co_return json_raw(store::write_agent_list(items));
}

asio::awaitable<Reply> create_agent(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  auto name = args.text("name");
  auto instructions = args.text("instructions");
  const auto id = co_await store::create_agent(client, std::move(name), std::move(instructions));
  co_return json_int(id);
}

asio::awaitable<Reply> update_agent(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  Args args(call);
  const auto id = args.i64("id");
  auto name = args.text("name");
  auto instructions = args.text("instructions");
  co_await store::update_agent(client, id, std::move(name), std::move(instructions));
  co_return json_null();
}

asio::awaitable<Reply> delete_agent(Context& ctx, const Call& call) {
  auto client = ctx.client(call.name);
  const auto id = Args(call).i64("id");
  co_await store::delete_agent(client, id);
  co_return json_null();
}

}  // namespace qx::commands
