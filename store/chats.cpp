/*
 * Stores chats under a cid, with their config and messages as JSON text. The database functions
 * run their SQL in a lambda given to with_db and bind values to numbered parameters. Opening a
 * chat sets last_accessed_at, which create_chat and delete_all_chats use to pick the config a new
 * chat inherits; storing messages sets last_message_at.
 */
#include "store/chats.h"

#include <optional>

#include "store/record.h"

namespace qx::store {
namespace {

// Reads the columns by name, so a query used with it must return all four.
ChatListItem read_item(Statement& stmt) {
  return {stmt.int64("id"), stmt.text("name"), stmt.int64("last_message_at"), stmt.int64("last_accessed_at")};
}

nlohmann::ordered_json chat_item_json(const ChatListItem& item) {
  return {{"id", item.id},
          {"name", item.name},
          {"lastMessageAt", item.last_message_at},
          {"lastAccessedAt", item.last_accessed_at}};
}

}  // namespace

std::string write_chat_item(const ChatListItem& item) {
  return compact(chat_item_json(item));
}

std::string write_chat_list(const std::vector<ChatListItem>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(chat_item_json(item));
  return compact(out);
}

std::string write_chat_detail(const nlohmann::json& detail) {
  return compact(detail);
}

asio::awaitable<std::vector<ChatListItem>> chat_list(Client client, std::string cid) {
  co_return co_await client.with_db([&](Database& db) {
    std::vector<ChatListItem> out;
    auto stmt = db.prepare(
        "SELECT id, name, last_message_at, last_accessed_at FROM chat WHERE cid = ?1 ORDER BY id DESC LIMIT "
        "1000");
    stmt.bind(1, cid);
    while (stmt.step(StoreErrorKind::Deserialize)) out.push_back(read_item(stmt));
    return out;
  });
}

asio::awaitable<std::int64_t> create_chat(Client client, std::string cid) {
  co_return co_await client.with_db([&](Database& db) {
    // The inner SELECT yields NULL when the cid has no chat yet, and COALESCE then supplies '{}'.
    auto stmt = db.prepare(
        "INSERT INTO chat (cid, name, config, messages) VALUES (?1, '', COALESCE((SELECT config FROM chat "
        "WHERE cid = ?1 ORDER BY last_accessed_at DESC LIMIT 1), '{}'), '[]') RETURNING id");
    return stmt.bind(1, cid).returned_id();
  });
}

asio::awaitable<nlohmann::json> get_chat_detail(Client client, std::int64_t id) {
  std::string text = co_await client.with_db([&](Database& db) {
    // The stamp is set in the same with_db call as the read. For an unknown id it changes no row,
    // and step_one below reports the missing one.
    db.prepare("UPDATE chat SET last_accessed_at = (unixepoch('subsec') * 1000) WHERE id = ?1")
        .bind(1, id)
        .run();
    // json() makes the stored text part of the object as JSON; without it, config would come back
    // as a quoted string.
    auto stmt = db.prepare(
        "SELECT json_object('config', json(config), 'messages', json(messages)) FROM chat WHERE id = ?1");
    stmt.bind(1, id).step_one();
    return stmt.text_at(0);
  });
  nlohmann::json detail = parse_stored_json(text, 1);  // config and messages, one level inside the detail
  if (!detail.is_object()) throw deserialize_json_error("invalid type: expected a map");
  co_return detail;
}

asio::awaitable<void> update_chat_name(Client client, std::int64_t id, std::string name) {
  co_await client.with_db([&](Database& db) {
    db.prepare("UPDATE chat SET name = ?1 WHERE id = ?2").bind(1, name).bind(2, id).run();
  });
}

asio::awaitable<void> update_chat_config(Client client, std::int64_t id, nlohmann::json config) {
  // Serialised before the database is asked for, and kept in this coroutine because the lambda
  // refers to it.
  const std::string text = compact(config);
  co_await client.with_db([&](Database& db) {
    db.prepare("UPDATE chat SET config = ?1 WHERE id = ?2").bind(1, text).bind(2, id).run();
  });
}

asio::awaitable<void> update_chat_messages(Client client, std::int64_t id, nlohmann::json messages) {
  const std::string text = compact(messages);
  co_await client.with_db([&](Database& db) {
    // unixepoch('subsec') counts seconds with a fraction, so 12.345 seconds become 12345
    // milliseconds.
    db.prepare("UPDATE chat SET messages = ?1, last_message_at = (unixepoch('subsec') * 1000) WHERE id = ?2")
        .bind(1, text)
        .bind(2, id)
        .run();
  });
}

asio::awaitable<void> delete_chat(Client client, std::int64_t id) {
  co_await client.with_db(
      [&](Database& db) { db.prepare("DELETE FROM chat WHERE id = ?1").bind(1, id).run(); });
}

asio::awaitable<ChatListItem> delete_all_chats(Client client, std::string cid) {
  co_return co_await client.with_db([&](Database& db) {
    return db.transaction([&] {
      // The config has to be read before the DELETE removes it. The inner block destroys the
      // reading statement before the deletion starts.
      std::optional<std::string> config;
      {
        auto latest =
            db.prepare("SELECT config FROM chat WHERE cid = ?1 ORDER BY last_accessed_at DESC LIMIT 1");
        latest.bind(1, cid);
        if (latest.step()) config = latest.text_at(0);
      }
      db.prepare("DELETE FROM chat WHERE cid = ?1").bind(1, cid).run();
      auto insert = db.prepare(
          "INSERT INTO chat (cid, name, config, messages) VALUES (?1, '', COALESCE(?2, '{}'), '[]') "
          "RETURNING id, name, last_message_at, last_accessed_at");
      insert.bind(1, cid).bind(2, config).step_one();
      // Copied out of the returned row before run() uses the statement again.
      ChatListItem item = read_item(insert);
      insert.run();
      return item;
    });
  });
}

}  // namespace qx::store
