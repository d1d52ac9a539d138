/*
 * Records executed queries per qid and reads them back a page at a time. Rows need no decoding
 * beyond their columns, so listing builds its results directly inside the locked job. Clearing
 * goes through a plain function on Database, which code already inside a with_db job can call
 * without taking the lock again.
 */
#include "store/history.h"

#include "store/record.h"

namespace qx::store {

std::string write_history_list(const std::vector<HistoryItem>& items) {
  // The ordered variant keeps keys in insertion order; the default nlohmann type would sort them
  // by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["hid"] = item.hid;
    entry["content"] = item.content;
    entry["error"] = item.error ? nlohmann::ordered_json(*item.error) : nlohmann::ordered_json(nullptr);
    entry["createdAt"] = item.created_at;
    out.push_back(std::move(entry));
  }
  return compact(out);
}

void delete_query_history_statement(Database& db, const std::string& qid) {
  db.prepare("DELETE FROM history WHERE qid = ?1").bind(1, qid).run();
}

// Page 3 with limit 50 gives 100. Page 0 gives -50, which SQLite treats as no offset. Widening
// before multiplying matters: page 100000000 with limit 50 gives 4999999950, beyond 32 bits.
std::int64_t history_offset(std::int32_t page, std::int32_t limit) {
  return (static_cast<std::int64_t>(page) - 1) * static_cast<std::int64_t>(limit);
}

asio::awaitable<void> create_query_history(Client client, std::string cid, std::string qid,
                                           std::string content, std::optional<std::string> error_content) {
  // The id and timestamp are taken inside the job, so created_at reflects when the insert runs and
  // not how long it waited for the lock.
  co_await client.with_db([&](Database& db) {
    db.prepare(
          "INSERT INTO history (hid, cid, qid, content, error, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, new_record_id())
        .bind(2, cid)
        .bind(3, qid)
        .bind(4, content)
        .bind(5, error_content)
        .bind(6, unix_millis_now())
        .run();
  });
}

asio::awaitable<void> clear_query_history(Client client, std::string qid) {
  co_await client.with_db([&](Database& db) { delete_query_history_statement(db, qid); });
}

asio::awaitable<std::vector<HistoryItem>> query_history_list(Client client, std::string qid,
                                                             std::int32_t page, std::int32_t limit) {
  co_return co_await client.with_db([&](Database& db) {
    std::vector<HistoryItem> out;
    // Entries with the same millisecond have no second sort key, so their relative order is not
    // fixed.
    auto stmt = db.prepare(
        "SELECT hid, content, error, created_at FROM history WHERE qid = ?1 "
        "ORDER BY created_at DESC LIMIT ?2 OFFSET ?3");
    stmt.bind(1, qid).bind(2, std::int64_t{limit}).bind(3, history_offset(page, limit));
    while (stmt.step(StoreErrorKind::Deserialize)) {
      out.push_back(
          {stmt.text("hid"), stmt.text("content"), stmt.optional_text("error"), stmt.int64("created_at")});
    }
    return out;
  });
}

}  // namespace qx::store
