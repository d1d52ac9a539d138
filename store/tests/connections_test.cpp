/*
 * Exercises creating, listing, updating, sorting and deleting connections through client_, then
 * checks the rows behind the results with raw SQL on the database file. The raw access also sets
 * up states the tested functions would not produce, such as a damaged config or a trigger that
 * refuses deletion. Later expectations in a test often build on positions set by earlier steps, so
 * the order of the calls matters.
 */
#include "store/connections.h"

#include "settings/read.h"
#include "settings/write.h"
#include "store/chats.h"
#include "store/dashboard.h"
#include "store/history.h"
#include "store/queries.h"
#include "store/storage.h"
#include "store_fixture.h"

namespace qx::store::testing {
namespace {

// The path is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
// Different paths let a test tell one configuration from another.
ConnectionConfig sqlite_at(const std::string& path) {
  return settings::read_connection_config_json(R"({"type":"SQLite","options":{"path":")" + path +
                                               R"(","readonly":false}})");
}

class Connections : public StoreTest {
 protected:
  // Keeps the listing's order, so comparing the vector checks order as well as content.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& item : run(list_connections(client_))) out.push_back(item.name);
    return out;
  }
  // Reads the position straight from the table, since listed items are checked here by name and
  // settings; "none" stands for no value found.
  std::string sort_of(const std::string& cid) {
    return raw_text(db_path(), "SELECT sort FROM connection WHERE cid = '" + cid + "'").value_or("none");
  }
};

TEST_F(Connections, CreateAppendsAfterTheLargestPositionAndListsOpenedSettings) {
  EXPECT_EQ(write_connection_list(run(list_connections(client_))), "[]");
  std::string a = run(insert_connection(client_, "a", sqlite_at("/a")));
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(sort_of(a), "1");
  // The gap tells the largest position plus one from the row count plus one: the next row must get
  // 11, not 2.
  raw_exec(db_path(), "UPDATE connection SET sort = 10");
  std::string b = run(insert_connection(client_, "b", sqlite_at("/b")));
  EXPECT_EQ(sort_of(b), "11");

  auto items = run(list_connections(client_));
  ASSERT_EQ(items.size(), 2u);
  // b is second because its position 11 follows a's 10.
  EXPECT_EQ(write_connection_item(items[1]),
            R"({"cid":")" + b + R"(","name":"b","config":)" + settings::to_json(sqlite_at("/b")) + "}");
  // The settings are not stored in the clear.
  EXPECT_EQ(raw_text(db_path(), "SELECT instr(config, '/b') FROM connection WHERE cid = '" + b + "'"), "0");
}

TEST_F(Connections, UpdateReplacesNameAndSettingsButKeepsPosition) {
  std::string a = run(insert_connection(client_, "a", sqlite_at("/a")));
  run(insert_connection(client_, "b", sqlite_at("/b")));
  run(update_connection(client_, a, "renamed", sqlite_at("/new")));
  // Updating an unknown cid must neither fail nor add a row, which the count of two below
  // confirms.
  run(update_connection(client_, "no-such-cid", "x", sqlite_at("/x")));
  auto items = run(list_connections(client_));
  ASSERT_EQ(items.size(), 2u);
  // Still first, so the update left its position alone.
  EXPECT_EQ(items[0].name, "renamed");
  EXPECT_EQ(settings::to_json(items[0].config), settings::to_json(sqlite_at("/new")));
}

TEST_F(Connections, SortGivesListedCidsTheirPositionsFirstOccurrenceWinning) {
  std::string a = run(insert_connection(client_, "a", sqlite_at("/a")));
  std::string b = run(insert_connection(client_, "b", sqlite_at("/b")));
  std::string c = run(insert_connection(client_, "c", sqlite_at("/c")));

  run(connection_sort(client_, {b, a}));
  // b and a take 1 and 2 in the order given; c is not listed and stands at 3, after them.
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(sort_of(c), "3");

  // a appears first and third. Its first place counts, giving 1; if the last counted it would be
  // 3.
  run(connection_sort(client_, {a, b, a}));
  EXPECT_EQ(sort_of(a), "1");
  EXPECT_EQ(sort_of(b), "2");
}

TEST_F(Connections, SortTreatsCidsAsDataAndRefusesAnEmptyList) {
  std::string a = run(insert_connection(client_, "a", sqlite_at("/a")));
  // A cid carrying SQL changes nothing but its own (absent) row.
  run(connection_sort(client_, {"x' THEN 0 WHEN cid != '", a}));
  // The absent cid still uses up position 1, so a gets 2. Had the text been run as SQL, its THEN 0
  // could have changed a's position.
  EXPECT_EQ(sort_of(a), "2");
  EXPECT_EQ(raw_count(db_path(), "connection"), 1);

  try {
    // With nothing to sort by, the statement is expected to fail inside SQLite and leave the
    // earlier position 2 in place.
    run(connection_sort(client_, {}));
    FAIL() << "an empty sort ran";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreErrorKind::Database);
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
  EXPECT_EQ(sort_of(a), "2");
}

// Two hex digits make one byte, so digits 11 and 12 are byte 6. The CASE writes 00 or 01,
// whichever differs from the old value, so the damage is certain.
TEST_F(Connections, ATamperedRowIsHiddenFromTheListButKeptInOrder) {
  std::string a = run(insert_connection(client_, "a", sqlite_at("/a")));
  std::string b = run(insert_connection(client_, "b", sqlite_at("/b")));
  run(insert_connection(client_, "c", sqlite_at("/c")));
  // Byte 6 of the sealed value changes, whatever it held.
  raw_exec(db_path(),
           "UPDATE connection SET config = unhex(substr(hex(config), 1, 10) || "
           "CASE substr(hex(config), 11, 2) WHEN '00' THEN '01' ELSE '00' END || substr(hex(config), 13)) "
           "WHERE cid = '" +
               b + "'");
  // Two bytes are fewer than the 28 that sealing adds, so this row fails on length, before
  // decryption. Position 0 would put it first if it were listed.
  raw_exec(db_path(), "INSERT INTO connection VALUES ('short', 'd', x'0102', 0)");
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
  // The three created rows and the planted one are all still stored; listing must not delete what
  // it cannot open.
  EXPECT_EQ(raw_count(db_path(), "connection"), 4);
  (void)a;
}

TEST_F(Connections, DeleteRemovesTheConnectionAndEverythingTiedToItAlone) {
  std::string a = run(insert_connection(client_, "a", sqlite_at("/a")));
  std::string b = run(insert_connection(client_, "b", sqlite_at("/b")));
  // Both connections get the same dependents, so a deletion that ignored the cid would show up as
  // a missing row of b.
  for (const std::string& cid : {a, b}) {
    std::string qid = run(insert_query(client_, cid, "q", "select 1"));
    run(create_query_history(client_, cid, qid, "select 1", std::nullopt));
    run(create_widget(client_, cid, 1, 1, 0, 0, WidgetConfig{}));
    run(create_chat(client_, cid));
    run(set_storage(client_, cid, "k", "1"));
  }
  run(delete_connection(client_, a));
  // An unknown cid must pass without an error and without touching b's rows.
  run(delete_connection(client_, "no-such-cid"));
  for (const char* table : {"connection", "query", "history", "dashboard", "chat", "storage"}) {
    // One row left per table, and the next check shows that it belongs to b. The table name is
    // printed to tell which one failed.
    EXPECT_EQ(raw_count(db_path(), table), 1) << table;
    EXPECT_EQ(raw_text(db_path(), std::string("SELECT cid FROM ") + table), b) << table;
  }
}

TEST_F(Connections, DeleteIsAllOrNothing) {
  std::string a = run(insert_connection(client_, "a", sqlite_at("/a")));
  run(insert_query(client_, a, "q", "select 1"));
  // The last of the six deletions fails: the earlier ones must be undone.
  raw_exec(db_path(),
           "CREATE TRIGGER refuse BEFORE DELETE ON storage BEGIN SELECT RAISE(ABORT, 'refused'); END;"
           "INSERT INTO storage VALUES ('" +
               a + "', 'k', '1');");
  // The trigger fires per deleted row, which is why a storage row was planted: without one the
  // deletion would go through.
  EXPECT_STORE_ERROR(run(delete_connection(client_, a)), "Local data database: refused");
  // Both rows are back, which shows that the deletions before the refused one were rolled back
  // with it.
  EXPECT_EQ(raw_count(db_path(), "connection"), 1);
  EXPECT_EQ(raw_count(db_path(), "query"), 1);
  // The connection is usable afterwards: no transaction was left open.
  run(insert_connection(client_, "b", sqlite_at("/b")));
  EXPECT_EQ(names().size(), 2u);
}

}  // namespace
}  // namespace qx::store::testing
