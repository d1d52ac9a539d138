/*
 * Stores dashboard widgets, one row per widget, tied to a connection by cid and addressed by wid
 * afterwards. The configuration is kept as JSON text: it is serialized before the store lock is
 * taken, and when listing it is parsed after the lock is released. Position, size and
 * configuration have separate updates, so changing one leaves the other columns as they were.
 */
#include "store/dashboard.h"

#include "json/writer.h"
#include "store/record.h"

namespace qx::store {

std::string write_widget_list(const std::vector<WidgetItem>& items) {
  std::string out;
  json::Writer w(out);
  // Widens to 64 bits explicitly, to match the unsigned type handed to the writer. The key has to
  // be written before its value, and pairing the two here keeps that order.
  const auto number = [&w](std::string_view name, std::uint32_t value) {
    w.key(name);
    w.number(std::uint64_t{value});
  };
  w.begin_array();
  for (const auto& item : items) {
    w.begin_object();
    w.key("wid");
    w.string(item.wid);
    number("width", item.width);
    number("height", item.height);
    number("x", item.x);
    number("y", item.y);
    w.key("config");
    // This overload writes into the array under construction, while the one used for storing
    // returns a separate string.
    write_widget_config(w, item.config);
    w.end_object();
  }
  w.end_array();
  return out;
}

asio::awaitable<std::vector<WidgetItem>> widget_list(Client client, std::string cid) {
  struct Row {
    std::string wid;
    std::uint32_t width, height, x, y;
    // Empty when the column does not hold text; such a row still lists, with a default
    // WidgetConfig.
    std::optional<std::string> config;
  };
  auto rows = co_await client.with_db([&](Database& db) {
    std::vector<Row> out;
    // Sorts by squared distance from the origin, which gives the same order as the distance
    // without a square root: (3, 4) scores 25 and comes before (0, 6) with 36. Widgets at equal
    // distance have no further sort key, so their relative order is not fixed.
    auto stmt = db.prepare(
        "SELECT wid, width, height, x, y, config FROM dashboard WHERE cid = ?1 ORDER BY (x * x + y * y) ASC");
    stmt.bind(1, cid);
    while (stmt.step(StoreErrorKind::Deserialize)) {
      out.push_back({stmt.text("wid"), stmt.uint32("width"), stmt.uint32("height"), stmt.uint32("x"),
                     stmt.uint32("y"), stmt.text_if_text("config")});
    }
    return out;
  });
  std::vector<WidgetItem> items;
  items.reserve(rows.size());
  for (auto& row : rows) {
    WidgetConfig config = row.config ? read_widget_config_text(*row.config) : WidgetConfig{};
    items.push_back({std::move(row.wid), row.width, row.height, row.x, row.y, std::move(config)});
  }
  co_return items;
}

// The wid is made before the insert and returned after it, so a caller that receives one knows the
// statement ran. Sizes and coordinates are bound as signed 64-bit integers, which hold the full
// unsigned 32-bit range: 4294967295 stays positive.
asio::awaitable<std::string> create_widget(Client client, std::string cid, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t x, std::uint32_t y,
                                           WidgetConfig config) {
  const std::string wid = new_record_id();
  const std::string text = write_widget_config(config);
  co_await client.with_db([&](Database& db) {
    db.prepare(
          "INSERT INTO dashboard (wid, cid, width, height, x, y, config) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, wid)
        .bind(2, cid)
        .bind(3, std::int64_t{width})
        .bind(4, std::int64_t{height})
        .bind(5, std::int64_t{x})
        .bind(6, std::int64_t{y})
        .bind(7, text)
        .run();
  });
  co_return wid;
}

namespace {

// Position and size are each a pair of unsigned columns, changed together.
asio::awaitable<void> update_pair(Client client, const char* sql, std::string wid, std::uint32_t a,
                                  std::uint32_t b) {
  // The SQL passed in must number its parameters to match: ?1 and ?2 for the pair, ?3 for the wid.
  // It is held as a bare pointer across the suspension, so it has to outlive the coroutine, as the
  // string literals below do.
  co_await client.with_db([&](Database& db) {
    db.prepare(sql).bind(1, std::int64_t{a}).bind(2, std::int64_t{b}).bind(3, wid).run();
  });
}

}  // namespace

// Not a coroutine itself: it moves its arguments into update_pair's frame and hands back that
// awaitable, so nothing refers to these parameters after the return.
asio::awaitable<void> update_widget_position(Client client, std::string wid, std::uint32_t x,
                                             std::uint32_t y) {
  return update_pair(std::move(client), "UPDATE dashboard SET x = ?1, y = ?2 WHERE wid = ?3", std::move(wid),
                     x, y);
}

asio::awaitable<void> update_widget_size(Client client, std::string wid, std::uint32_t width,
                                         std::uint32_t height) {
  return update_pair(std::move(client), "UPDATE dashboard SET width = ?1, height = ?2 WHERE wid = ?3",
                     std::move(wid), width, height);
}

// Overwrites the stored text as a whole; nothing is merged with the earlier configuration.
asio::awaitable<void> update_widget_config(Client client, std::string wid, WidgetConfig config) {
  const std::string text = write_widget_config(config);
  co_await client.with_db([&](Database& db) {
    db.prepare("UPDATE dashboard SET config = ?1 WHERE wid = ?2").bind(1, text).bind(2, wid).run();
  });
}

asio::awaitable<void> delete_widget(Client client, std::string wid) {
  co_await client.with_db(
      [&](Database& db) { db.prepare("DELETE FROM dashboard WHERE wid = ?1").bind(1, wid).run(); });
}

}  // namespace qx::store
