/*
 * Lists, creates, changes and deletes rows of the agent table, and writes a list of them as JSON.
 * The database functions pass with_db a lambda that receives the Database and prepares, binds and
 * runs one statement; its result comes back through co_await.
 */
#include "store/agents.h"

#include "store/record.h"

namespace qx::store {

std::string write_agent_list(const std::vector<AgentItem>& items) {
  // An array from the start, so an empty list is written as [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    // ordered_json keeps this key order; plain json would sort the keys.
    out.push_back({{"id", item.id}, {"name", item.name}, {"instructions", item.instructions}});
  }
  return compact(out);
}

asio::awaitable<std::vector<AgentItem>> agent_list(Client client) {
  co_return co_await client.with_db([](Database& db) {
    std::vector<AgentItem> out;
    auto stmt = db.prepare("SELECT id, name, instructions FROM agent ORDER BY id");
    while (stmt.step(StoreErrorKind::Deserialize)) {
      out.push_back({stmt.int64("id"), stmt.text("name"), stmt.text("instructions")});
    }
    return out;
  });
}

asio::awaitable<std::int64_t> create_agent(Client client, std::string name, std::string instructions) {
  co_return co_await client.with_db([&](Database& db) {
    // config is not part of AgentItem: a new row starts with an empty object, and update_agent
    // leaves it alone.
    auto stmt =
        db.prepare("INSERT INTO agent (name, instructions, config) VALUES (?1, ?2, '{}') RETURNING id");
    return stmt.bind(1, name).bind(2, instructions).returned_id();
  });
}

asio::awaitable<void> update_agent(Client client, std::int64_t id, std::string name,
                                   std::string instructions) {
  co_await client.with_db([&](Database& db) {
    db.prepare("UPDATE agent SET name = ?1, instructions = ?2 WHERE id = ?3")
        .bind(1, name)
        .bind(2, instructions)
        .bind(3, id)
        .run();
  });
}

asio::awaitable<void> delete_agent(Client client, std::int64_t id) {
  co_await client.with_db(
      [&](Database& db) { db.prepare("DELETE FROM agent WHERE id = ?1").bind(1, id).run(); });
}

}  // namespace qx::store
