/*
 * Reads, replaces and deletes JSON text in the storage table, addressed by cid and key together;
 * each function runs a single statement.
 */
#include "store/storage.h"

namespace qx::store {

asio::awaitable<std::string> get_storage(Client client, std::string cid, std::string key) {
  // The return type is spelled out because the two returns differ: a literal and a string.
  co_return co_await client.with_db([&](Database& db) -> std::string {
    auto stmt = db.prepare("SELECT value FROM storage WHERE cid = ?1 AND key = ?2");
    stmt.bind(1, cid).bind(2, key);
    if (!stmt.step()) return "null";
    return stmt.text("value");
  });
}

asio::awaitable<void> set_storage(Client client, std::string cid, std::string key, std::string value) {
  co_await client.with_db([&](Database& db) {
    // The pair is the primary key, so an existing entry is replaced instead of duplicated.
    db.prepare("INSERT OR REPLACE INTO storage (cid, key, value) VALUES (?1, ?2, ?3)")
        .bind(1, cid)
        .bind(2, key)
        .bind(3, value)
        .run();
  });
}

// Deleting a missing entry changes nothing and succeeds.
asio::awaitable<void> delete_storage(Client client, std::string cid, std::string key) {
  co_await client.with_db([&](Database& db) {
    db.prepare("DELETE FROM storage WHERE cid = ?1 AND key = ?2").bind(1, cid).bind(2, key).run();
  });
}

}  // namespace qx::store
