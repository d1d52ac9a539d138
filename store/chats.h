#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/client.h"

namespace qx::store {

struct ChatListItem {
  std::int64_t id = 0;
  std::string name;
  std::int64_t last_message_at = 0;
  std::int64_t last_accessed_at = 0;
};

// {"id":...,"name":...,"lastMessageAt":...,"lastAccessedAt":...}
std::string write_chat_item(const ChatListItem& item);
std::string write_chat_list(const std::vector<ChatListItem>& items);
// {"config":{...},"messages":[...]} with object keys in ascending byte order.
std::string write_chat_detail(const nlohmann::json& detail);

// The newest 1000 chats of a connection, highest id first.
asio::awaitable<std::vector<ChatListItem>> chat_list(Client client, std::string cid);
// A new chat with the settings of the connection's most recently opened chat ({} when there is none).
asio::awaitable<std::int64_t> create_chat(Client client, std::string cid);
// Marks the chat opened and answers {"config":...,"messages":...}; an unknown id is "Query returned no rows".
asio::awaitable<nlohmann::json> get_chat_detail(Client client, std::int64_t id);
asio::awaitable<void> update_chat_name(Client client, std::int64_t id, std::string name);
asio::awaitable<void> update_chat_config(Client client, std::int64_t id, nlohmann::json config);
asio::awaitable<void> update_chat_messages(Client client, std::int64_t id, nlohmann::json messages);
asio::awaitable<void> delete_chat(Client client, std::int64_t id);
// Replaces every chat of the connection with one fresh chat that keeps the latest settings, in one
// transaction, so a failure leaves the old chats in place.
asio::awaitable<ChatListItem> delete_all_chats(Client client, std::string cid);

}  // namespace qx::store
