// The assistant's providers, chats and agents.

#include "commands/bodies.h"
#include "commands/store_call.h"
#include "store/agents.h"
#include "store/chats.h"
#include "store/providers.h"

namespace qx::commands {

using namespace store_call;

// The template arguments are the store function, the result writer, then the argument readers. run
// passes the client first and the read values after it by position, so the readers must follow the
// store function's parameter order. With no readers, as here, the function receives the client
// alone.
asio::awaitable<Reply> provider_list(Context& c, const Call& k) {
  return run<&store::provider_list, Written<&store::write_provider_list>{}>(c, k);
}
asio::awaitable<Reply> create_provider(Context& c, const Call& k) {
  return run<&store::create_provider, &id_reply, Text<"name">, Object<"config">, Array<"models">>(c, k);
}
// null_reply takes no argument, so it fits only operations whose result is void; run calls the
// writer with the result otherwise.
asio::awaitable<Reply> update_provider(Context& c, const Call& k) {
  return run<&store::update_provider, &null_reply, I64<"id">, Text<"name">, Object<"config">,
             Array<"models">>(c, k);
}
asio::awaitable<Reply> delete_provider(Context& c, const Call& k) {
  return run<&store::delete_provider, &null_reply, I64<"id">>(c, k);
}

// The cid is read as text, unlike the integer id that names a single chat below.
asio::awaitable<Reply> chat_list(Context& c, const Call& k) {
  return run<&store::chat_list, Written<&store::write_chat_list>{}, Text<"cid">>(c, k);
}
asio::awaitable<Reply> create_chat(Context& c, const Call& k) {
  return run<&store::create_chat, &id_reply, Text<"cid">>(c, k);
}
asio::awaitable<Reply> delete_chat(Context& c, const Call& k) {
  return run<&store::delete_chat, &null_reply, I64<"id">>(c, k);
}
// Unlike delete_chat, this operation yields a value, which is sent back through write_chat_item.
asio::awaitable<Reply> delete_all_chats(Context& c, const Call& k) {
  return run<&store::delete_all_chats, Written<&store::write_chat_item>{}, Text<"cid">>(c, k);
}
asio::awaitable<Reply> get_chat_detail(Context& c, const Call& k) {
  return run<&store::get_chat_detail, Written<&store::write_chat_detail>{}, I64<"id">>(c, k);
}
asio::awaitable<Reply> update_chat_name(Context& c, const Call& k) {
  return run<&store::update_chat_name, &null_reply, I64<"id">, Text<"name">>(c, k);
}
asio::awaitable<Reply> update_chat_config(Context& c, const Call& k) {
  return run<&store::update_chat_config, &null_reply, I64<"id">, Object<"config">>(c, k);
}
// The array is read whole and handed over in one call with the chat's id.
asio::awaitable<Reply> update_chat_messages(Context& c, const Call& k) {
  return run<&store::update_chat_messages, &null_reply, I64<"id">, Array<"messages">>(c, k);
}

asio::awaitable<Reply> agent_list(Context& c, const Call& k) {
  return run<&store::agent_list, Written<&store::write_agent_list>{}>(c, k);
}
// Readers run left to right, so if both arguments are bad the error is about the name.
asio::awaitable<Reply> create_agent(Context& c, const Call& k) {
  return run<&store::create_agent, &id_reply, Text<"name">, Text<"instructions">>(c, k);
}
asio::awaitable<Reply> update_agent(Context& c, const Call& k) {
  return run<&store::update_agent, &null_reply, I64<"id">, Text<"name">, Text<"instructions">>(c, k);
}
asio::awaitable<Reply> delete_agent(Context& c, const Call& k) {
  return run<&store::delete_agent, &null_reply, I64<"id">>(c, k);
}

}  // namespace qx::commands
