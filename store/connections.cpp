/*
 * Keeps saved connections in the `connection` table, with the name in plain text and the settings
 * as a sealed blob. Writers turn the config into compact JSON and seal it before they take the
 * store lock, so the locked job is left with binding and running SQL. Listing works the other way
 * round: it copies the raw rows out under the lock, then opens and parses them once the lock is
 * released. List order lives in the `sort` column, which inserting extends and sorting rewrites.
 */
#include "store/connections.h"

#include <nlohmann/json.hpp>

#include "settings/read.h"
#include "settings/write.h"
#include "store/record.h"
#include "store/seal.h"

namespace qx::store {

// The config goes in unquoted because to_json already yields JSON text; cid and name are plain
// strings and pass through json_string first.
std::string write_connection_item(const ConnectionItemResult& item) {
  return "{\"cid\":" + json_string(item.cid) + ",\"name\":" + json_string(item.name) +
         ",\"config\":" + settings::to_json(item.config) + "}";
}

std::string write_connection_list(const std::vector<ConnectionItemResult>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += write_connection_item(items[i]);
  }
  return out + "]";
}

std::vector<std::uint8_t> encrypt_connection_config(const SealingKey& key, const ConnectionConfig& config) {
  return seal(key, settings::to_json(config));
}

// A parse failure is rethrown as the same error type that opening uses, so list_connections can
// skip both kinds of bad row with one catch.
ConnectionConfig decrypt_connection_config(const SealingKey& key, std::span<const std::uint8_t> sealed) {
  const std::string text = open_sealed(key, sealed);
  try {
    return settings::read_connection_config_json(text);
  } catch (const json::Error& e) {
    throw LocalDataCryptoError(CryptoErrorKind::Json, e.what());
  }
}

asio::awaitable<std::vector<ConnectionItemResult>> list_connections(Client client) {
  struct Row {
    std::string cid, name;
    std::vector<std::uint8_t> config;
  };
  auto rows = co_await client.with_db([](Database& db) {
    std::vector<Row> out;
    auto stmt = db.prepare("SELECT cid, name, config FROM connection ORDER BY sort");
    while (stmt.step(StoreErrorKind::Deserialize)) {
      out.push_back({stmt.text("cid"), stmt.text("name"), stmt.blob("config")});
    }
    return out;
  });
  std::vector<ConnectionItemResult> items;
  items.reserve(rows.size());
  for (auto& row : rows) {
    try {
      // The braces evaluate left to right, so cid and name are already moved from when decryption
      // throws. That is harmless here, since the row is dropped and not read again.
      items.push_back({std::move(row.cid), std::move(row.name),
                       decrypt_connection_config(client.sealing_key(), row.config)});
    } catch (const LocalDataCryptoError&) {
      // A value that does not open stays in the table untouched: it may open again once its key is back.
    }
  }
  co_return items;
}

asio::awaitable<std::string> insert_connection(Client client, std::string name, ConnectionConfig config) {
  const auto sealed = seal_for_store(client.sealing_key(), settings::to_json(config));
  std::string cid = new_record_id();
  // Capturing by reference works because the parameters and locals live in this coroutine's frame,
  // which stays in place until with_db completes. MAX over an empty table is NULL, so COALESCE
  // makes the first sort value 1; with a highest value of 7 the new row gets 8.
  co_await client.with_db([&](Database& db) {
    db.prepare(
          "INSERT INTO connection (cid, name, config, sort) VALUES (?1, ?2, ?3, "
          "(SELECT COALESCE(MAX(sort), 0) + 1 FROM connection))")
        .bind(1, cid)
        .bind(2, name)
        .bind_blob(3, sealed)
        .run();
  });
  co_return cid;
}

// Replaces name and settings together and leaves `sort` alone, so an edited connection keeps its
// place in the list. A cid that matches no row changes nothing.
asio::awaitable<void> update_connection(Client client, std::string cid, std::string name,
                                        ConnectionConfig config) {
  const auto sealed = seal_for_store(client.sealing_key(), settings::to_json(config));
  co_await client.with_db([&](Database& db) {
    db.prepare("UPDATE connection SET name = ?1, config = ?2 WHERE cid = ?3")
        .bind(1, name)
        .bind_blob(2, sealed)
        .bind(3, cid)
        .run();
  });
}

asio::awaitable<void> delete_connection(Client client, std::string cid) {
  // Each statement takes the cid as its sole parameter, which lets one loop bind them alike. A new
  // table with rows that belong to a connection needs its own entry here, or those rows outlive
  // the connection.
  static constexpr const char* kStatements[] = {
      "DELETE FROM history WHERE cid = ?1",    "DELETE FROM query WHERE cid = ?1",
      "DELETE FROM dashboard WHERE cid = ?1",  "DELETE FROM chat WHERE cid = ?1",
      "DELETE FROM connection WHERE cid = ?1", "DELETE FROM storage WHERE cid = ?1",
  };
  co_await client.with_db([&](Database& db) {
    db.transaction([&] {
      for (const char* sql : kStatements) db.prepare(sql).bind(1, cid).run();
    });
  });
}

asio::awaitable<void> connection_sort(Client client, std::vector<std::string> cids) {
  // Each cid is bound as a parameter, so no text from a page reaches the SQL. An empty list leaves
  // "CASE cid ELSE", which SQLite refuses: the caller sees that Database error and nothing changes.
  std::string sql = "UPDATE connection SET sort = CASE cid\n";
  // For two cids this builds WHEN ?1 THEN 1 and WHEN ?2 THEN 2, so the placeholder number is also
  // the new position.
  for (std::size_t i = 0; i < cids.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    sql += "WHEN ?" + n + " THEN " + n + "\n";
  }
  // The statement has no WHERE, so it visits the whole table; without this ELSE, unlisted rows
  // would get a NULL sort.
  sql += "ELSE sort\nEND";
  co_await client.with_db([&](Database& db) {
    auto stmt = db.prepare(sql);
    for (std::size_t i = 0; i < cids.size(); ++i) stmt.bind(static_cast<int>(i + 1), cids[i]);
    stmt.run();
  });
}

}  // namespace qx::store
