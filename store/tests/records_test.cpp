// Widgets, per-connection storage, providers, chats and agents.
#include "store/agents.h"
#include "store/chats.h"
#include "store/dashboard.h"
#include "store/providers.h"
#include "store/seal.h"
#include "store/storage.h"
#include "store_fixture.h"
#include "support/base64.h"

namespace qx::store::testing {
namespace {

using nlohmann::json;

class Widgets : public StoreTest {};

TEST_F(Widgets, ListIsNearestTheOriginFirstAndUnreadableConfigsListAsDefault) {
  WidgetConfig pie{"p", "select 1", 5, PieChartConfig{"n", "d", 3}};
  // After the connection come width, height, x and y. The three c1 widgets sit at (5, 0), (0, 0)
  // and (6, 8), so their distances from the origin are 5, 0 and 10. They are created in another
  // order than they must be listed in, so insertion order cannot pass.
  std::string far = run(create_widget(client_, "c1", 10, 20, 5, 0, pie));
  std::string near = run(create_widget(client_, "c1", 1, 2, 0, 0, WidgetConfig{"t", "", 0, TableConfig{}}));
  std::string broken = run(create_widget(client_, "c1", 3, 3, 6, 8, pie));
  run(create_widget(client_, "c2", 1, 1, 0, 0, pie));
  // Only the config column is damaged; the position stays readable, so the widget still takes its
  // place as the farthest.
  raw_exec(db_path(), "UPDATE dashboard SET config = '{not json' WHERE wid = '" + broken + "'");

  auto items = run(widget_list(client_, "c1"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].wid, near);
  EXPECT_EQ(items[1].wid, far);
  EXPECT_EQ(items[1].config, pie);
  // One unreadable config must not fail the whole list: the widget is listed with a default config
  // in its place.
  EXPECT_EQ(items[2].config, WidgetConfig{});
  // The type beside the nested config tells which kind of chart the options describe.
  EXPECT_EQ(
      write_widget_list({items[1]}),
      R"([{"wid":")" + far +
          R"(","width":10,"height":20,"x":5,"y":0,"config":{"name":"p","source":"select 1",)" +
          R"("interval":5,"options":{"type":"pie","config":{"nameKey":"n","dataKey":"d","startColorIndex":3}}}}])");
  // The stored text stays as it was until the next update.
  EXPECT_EQ(raw_text(db_path(), "SELECT config FROM dashboard WHERE wid = '" + broken + "'"), "{not json");
}

TEST_F(Widgets, UpdatesTouchOnlyTheirColumns) {
  WidgetConfig pie{"p", "s", 5, PieChartConfig{"n", "d", 3}};
  std::string wid = run(create_widget(client_, "c1", 10, 20, 1, 2, pie));
  // 4294967295 is the largest 32-bit unsigned value. It has to come back unchanged, not as -1.
  run(update_widget_position(client_, wid, 4294967295u, 7));
  run(update_widget_size(client_, wid, 30, 40));
  // auto copies the widget out of the temporary list, so item stays valid after this statement.
  // at(0) throws on an empty list, which fails the test instead of reading past the end.
  auto item = run(widget_list(client_, "c1")).at(0);
  EXPECT_EQ(std::tie(item.width, item.height, item.x, item.y), std::make_tuple(30u, 40u, 4294967295u, 7u));
  EXPECT_EQ(item.config, pie);
  run(update_widget_config(client_, wid, WidgetConfig{}));
  EXPECT_EQ(run(widget_list(client_, "c1")).at(0).config, WidgetConfig{});
  run(delete_widget(client_, wid));
  // Deleting an unknown id is no error.
  run(delete_widget(client_, "none"));
  EXPECT_TRUE(run(widget_list(client_, "c1")).empty());
}

TEST_F(Widgets, ASizeOutsideTheUnsignedRangeFailsTheList) {
  run(create_widget(client_, "c1", 1, 1, 0, 0, WidgetConfig{}));
  // A width of -1 has no unsigned form. The list must fail rather than wrap it to 4294967295.
  raw_exec(db_path(), "UPDATE dashboard SET width = -1");
  try {
    run(widget_list(client_, "c1"));
    FAIL() << "listed a negative width";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreErrorKind::Deserialize);
  }
}

class Storage : public StoreTest {};

TEST_F(Storage, ValuesArePerConnectionJsonTextAndRefusedWhenNotJson) {
  // A key that was never set reads as the JSON text null, not as an error.
  EXPECT_EQ(run(get_storage(client_, "c1", "k")), "null");
  run(set_storage(client_, "c1", "k", "[1,2]"));
  // The empty connection id is a scope of its own, apart from c1. The value also keeps its space
  // after the colon below, which shows that the text is returned as written and not formatted
  // again.
  run(set_storage(client_, "", "k", "{\"a\": true}"));
  EXPECT_EQ(run(get_storage(client_, "c1", "k")), "[1,2]");
  EXPECT_EQ(run(get_storage(client_, "", "k")), "{\"a\": true}");
  run(set_storage(client_, "c1", "k", "3"));
  EXPECT_EQ(run(get_storage(client_, "c1", "k")), "3");
  // Setting c1's key twice replaced its row, so there is one row for each of the two scopes.
  EXPECT_EQ(raw_count(db_path(), "storage"), 2);

  for (const char* bad : {"", "word", "{\"a\":"}) {
    EXPECT_STORE_ERROR(run(set_storage(client_, "c1", "k", bad)),
                       "Local data database: CHECK constraint failed: JSON_VALID(value)");
  }
  // The refused writes left the earlier value in place.
  EXPECT_EQ(run(get_storage(client_, "c1", "k")), "3");
  run(delete_storage(client_, "c1", "k"));
  run(delete_storage(client_, "c1", "missing"));
  EXPECT_EQ(run(get_storage(client_, "c1", "k")), "null");
}

class Providers : public StoreTest {};

TEST_F(Providers, ConfigIsSealedAtRestAndListedOpenWithSortedKeys) {
  EXPECT_EQ(write_provider_list(run(provider_list(client_))), "[]");
  // The keys are out of order at both levels and 1.50 has a spare zero, so the output below shows
  // what parsing and writing do to them.
  json config = json::parse(R"({"z":"1","apiKey":"sk-secret","base":{"y":1.50,"b":[{"d":1,"c":2}]}})");
  std::int64_t id = run(create_provider(client_, "P", config, json::array()));

  const std::string stored = raw_text(db_path(), "SELECT config FROM provider").value();
  // Reads the column directly, past the opening of sealed values, to see what is really on disk.
  EXPECT_EQ(stored.find("sk-secret"), std::string::npos) << stored;
  EXPECT_EQ(raw_text(db_path(), "SELECT models FROM provider"), "[]");

  auto items = run(provider_list(client_));
  ASSERT_EQ(items.size(), 1u);
  // nlohmann's json keeps object keys sorted, so every level comes out in key order, and the
  // number is written as 1.5. Array order is not touched.
  EXPECT_EQ(
      write_provider_list(items),
      R"([{"id":)" + std::to_string(id) +
          R"(,"name":"P","config":{"apiKey":"sk-secret","base":{"b":[{"c":2,"d":1}],"y":1.5},"z":"1"},"models":[]}])");

  run(update_provider(client_, id, "Q", json{{"apiKey", "sk-updated"}}, json::parse(R"([{"id":"m"}])")));
  // No row has this id, so the call changes nothing and the list below still holds one provider.
  run(update_provider(client_, id + 100, "none", json::object(), json::array()));
  const std::string updated = raw_text(db_path(), "SELECT config FROM provider").value();
  EXPECT_EQ(updated.find("sk-updated"), std::string::npos) << updated;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(updated.rfind(R"({"$sealed":")", 0), 0u) << updated;
  items = run(provider_list(client_));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Q");
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping and would
  // split the macro's arguments at the comma inside them.
  EXPECT_EQ(items[0].config, (json{{"apiKey", "sk-updated"}}));
  EXPECT_EQ(items[0].models, json::parse(R"([{"id":"m"}])"));
}

TEST_F(Providers, IdsAreNeverReusedAndPlainOrBadRowsAreHandled) {
  std::int64_t a = run(create_provider(client_, "a", json::object(), json::array()));
  run(delete_provider(client_, a));
  // The table is empty again here. A plain SQLite rowid would start over and give the same id, so
  // a larger one shows that ids of deleted providers stay retired.
  std::int64_t b = run(create_provider(client_, "b", json::object(), json::array()));
  EXPECT_GT(b, a);

  // A row in the plain form lists as it is; one whose sealed value does not open is left out and kept.
  raw_exec(db_path(), R"(INSERT INTO provider (name, config, models) VALUES ('plain', '{"k":1}', '[]'),)"
                      R"( ('tampered', '{"$sealed":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}', '[]'))");
  auto items = run(provider_list(client_));
  // Of the three rows, b and the plain one are listed; the count below shows that the third is
  // still stored.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].config, (json{{"k", 1}}));
  EXPECT_EQ(raw_count(db_path(), "provider"), 3);

  // An object where an array belongs fails the whole list, unlike a sealed value that does not
  // open, which only drops its own row.
  raw_exec(db_path(), "UPDATE provider SET models = '{}' WHERE name = 'plain'");
  try {
    run(provider_list(client_));
    FAIL() << "listed models that are not an array";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreErrorKind::DeserializeJson);
  }
}

TEST_F(Providers, AConfigNestedTooDeepByAnOlderVersionIsLeftOutOfTheListAndKept) {
  run(create_provider(client_, "kept", json::object(), json::array()));
  const std::string deep = "{\"a\":" + std::string(25000, '[') + std::string(25000, ']') + "}";
  // Sealed with the store's own key, so the value opens properly and the 25,000 nested arrays are
  // what keeps it out of the list.
  const std::string sealed = base64_encode(seal_for_store(client_.sealing_key(), deep));
  raw_exec(db_path(), "INSERT INTO provider (name, config, models) VALUES ('deep', '{\"$sealed\":\"" +
                          sealed + "\"}', '[]')");
  // The second pass shows that the first listing did not change the outcome, and the count after
  // the loop that the row was not deleted.
  for (int i = 0; i < 2; ++i) {
    auto items = run(provider_list(client_));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "kept");
    EXPECT_EQ(write_provider_list(items).find("deep"), std::string::npos);
  }
  EXPECT_EQ(raw_count(db_path(), "provider"), 2);
}

class Chats : public StoreTest {
 protected:
  // Opening a chat stamps it with the clock, so tests that depend on which was opened last write
  // the time themselves.
  void set_accessed(std::int64_t id, std::int64_t at) {
    raw_exec(db_path(), "UPDATE chat SET last_accessed_at = " + std::to_string(at) +
                            " WHERE id = " + std::to_string(id));
  }
  // Reading the detail also marks the chat as opened. Call this before set_accessed, not after it,
  // where the access time matters.
  json config_of(std::int64_t id) { return run(get_chat_detail(client_, id))["config"]; }
};

TEST_F(Chats, NewChatsCopyTheSettingsOfTheLastOpenedChatOfTheirConnection) {
  std::int64_t first = run(create_chat(client_, "c1"));
  EXPECT_EQ(config_of(first), json::object());
  std::int64_t second = run(create_chat(client_, "c1"));
  run(update_chat_config(client_, first, json{{"model", "m1"}, {"a", 1}}));
  run(update_chat_config(client_, second, json{{"model", "m2"}}));
  // The older chat gets by far the later access time, so the settings must come from the last
  // opened chat and not from the last created one.
  set_accessed(first, 4'000'000'000'000);
  set_accessed(second, 1);
  // A chat of another connection created in between must not become the source of the next c1
  // chat's settings.
  run(create_chat(client_, "other"));
  std::int64_t third = run(create_chat(client_, "c1"));
  EXPECT_EQ(config_of(third), (json{{"a", 1}, {"model", "m1"}}));
  // With no earlier chat to copy from, a connection's first chat starts with an empty config.
  EXPECT_EQ(config_of(run(create_chat(client_, "c3"))), json::object());

  auto list = run(chat_list(client_, "c1"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, third);
  // The first chat has the highest access time and still comes last, so the list is not ordered by
  // access.
  EXPECT_EQ(list[2].id, first);
}

TEST_F(Chats, DetailMarksOpenedAndMessagesMoveOnlyTheirTime) {
  std::int64_t id = run(create_chat(client_, "c1"));
  // Times of 5 and 6 lie far below any clock value, so a column that was stamped is easy to tell
  // from one left alone.
  set_accessed(id, 5);
  raw_exec(db_path(), "UPDATE chat SET last_message_at = 6");
  run(update_chat_messages(client_, id, json::parse(R"([{"role":"user","text":"hi"}])")));
  run(update_chat_name(client_, id, "named"));
  auto item = run(chat_list(client_, "c1")).at(0);
  EXPECT_EQ(item.name, "named");
  // Neither new messages nor a rename counts as opening the chat.
  EXPECT_EQ(item.last_accessed_at, 5);
  EXPECT_GT(item.last_message_at, 6);

  json detail = run(get_chat_detail(client_, id));
  EXPECT_EQ(write_chat_detail(detail), R"({"config":{},"messages":[{"role":"user","text":"hi"}]})");
  EXPECT_GT(run(chat_list(client_, "c1")).at(0).last_accessed_at, 5);
  // The detail has to return something, so an unknown id is an error here, while the changes below
  // accept one silently.
  EXPECT_STORE_ERROR(run(get_chat_detail(client_, id + 1)), "Local data database: Query returned no rows");

  // The unary plus turns each captureless lambda into a plain function pointer. Without it every
  // lambda has its own type and the braced list could not be deduced.
  for (auto* op : {+[](Client c) { return update_chat_name(c, 999, "x"); },
                   +[](Client c) { return update_chat_config(c, 999, json::object()); },
                   +[](Client c) { return update_chat_messages(c, 999, json::array()); },
                   +[](Client c) { return delete_chat(c, 999); }}) {
    run(op(client_));
  }
  EXPECT_EQ(raw_count(db_path(), "chat"), 1);
}

TEST_F(Chats, DeleteAllKeepsOneFreshChatWithTheLatestSettings) {
  std::int64_t a = run(create_chat(client_, "c1"));
  std::int64_t b = run(create_chat(client_, "c1"));
  run(create_chat(client_, "c2"));
  run(update_chat_config(client_, a, json{{"k", "a"}}));
  run(update_chat_config(client_, b, json{{"k", "b"}}));
  // Chat b is newer, but a was opened last, so the fresh chat must carry a's settings. They have
  // to be read before the old chats are deleted.
  set_accessed(a, 9'000'000'000'000);

  ChatListItem fresh = run(delete_all_chats(client_, "c1"));
  EXPECT_EQ(fresh.name, "");
  EXPECT_EQ(fresh.last_message_at, fresh.last_accessed_at);
  auto list = run(chat_list(client_, "c1"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, fresh.id);
  EXPECT_EQ(config_of(fresh.id), (json{{"k", "a"}}));
  // Another connection's chat is not touched.
  EXPECT_EQ(run(chat_list(client_, "c2")).size(), 1u);
  EXPECT_EQ(write_chat_item({7, "n", 1, 2}), R"({"id":7,"name":"n","lastMessageAt":1,"lastAccessedAt":2})");

  // A connection without chats still gets a fresh one, with an empty config.
  ChatListItem empty = run(delete_all_chats(client_, "none"));
  EXPECT_EQ(config_of(empty.id), json::object());
}

TEST_F(Chats, DeleteAllIsOneTransaction) {
  run(create_chat(client_, "c1"));
  run(create_chat(client_, "c1"));
  // Added after the two chats exist, since it refuses every insert into chat. Deleting the old
  // chats can succeed, but inserting the fresh one aborts, and the rollback must bring both back.
  raw_exec(db_path(),
           "CREATE TRIGGER refuse BEFORE INSERT ON chat BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_STORE_ERROR(run(delete_all_chats(client_, "c1")), "Local data database: refused");
  EXPECT_EQ(run(chat_list(client_, "c1")).size(), 2u);
}

TEST_F(Chats, ListStopsAtTheNewestThousand) {
  // One recursive statement makes 1,001 rows in an empty table, so the ids run from 1 to 1001. The
  // cap of 1,000 then drops only the oldest, and the list ends at id 2.
  raw_exec(db_path(),
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
           "INSERT INTO chat (cid, name, config, messages) SELECT 'c1', i, '{}', '[]' FROM n");
  auto list = run(chat_list(client_, "c1"));
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front().id, 1001);
  EXPECT_EQ(list.back().id, 2);
}

class Agents : public StoreTest {};

TEST_F(Agents, ListCreateUpdateDelete) {
  EXPECT_EQ(write_agent_list(run(agent_list(client_))), "[]");
  std::int64_t a = run(create_agent(client_, "", ""));
  std::int64_t b = run(create_agent(client_, "b", "do b"));
  // The config column is not part of the listed JSON, so it is read directly: a new agent stores
  // an empty object.
  EXPECT_EQ(raw_text(db_path(), "SELECT config FROM agent WHERE id = " + std::to_string(a)), "{}");
  run(update_agent(client_, a, "a", "do a"));
  run(update_agent(client_, 999, "x", "y"));
  EXPECT_EQ(write_agent_list(run(agent_list(client_))),
            R"([{"id":)" + std::to_string(a) + R"(,"name":"a","instructions":"do a"},{"id":)" +
                std::to_string(b) + R"(,"name":"b","instructions":"do b"}])");
  run(delete_agent(client_, b));
  run(delete_agent(client_, 999));
  // b had the highest id when it was deleted, and a plain SQLite rowid would hand that number out
  // again.
  EXPECT_GT(run(create_agent(client_, "c", "")), b);
}

}  // namespace
}  // namespace qx::store::testing
