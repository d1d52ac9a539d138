// Round trips of the store commands through the router against a real data.db.

#include <gtest/gtest.h>

#include <fstream>

#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using nlohmann::json;
using testing::Harness;

// Replies are JSON text, so a new id arrives with its quotes. Parsing removes them, and the bare
// id can then be placed inside the quotes of the next request. A reply that is not a JSON string
// throws and fails the test.
std::string unquote(const std::string& json_string) {
  return json::parse(json_string).get<std::string>();
}

// The member order matters here: the first list check compares whole reply text, so the config
// must come back in exactly this order.
constexpr const char* kConfigA =
    R"({"type":"SQLite","options":{"path":"/data/a.db","readonly":false,"initial":null}})";
// Path and readonly both differ from the first config, so an update that kept either old value
// would show up.
constexpr const char* kConfigB =
    R"({"type":"SQLite","options":{"path":"/data/b.db","readonly":true,"initial":null}})";

TEST(StoreCommands, ConnectionsCreateListUpdateSortDelete) {
  Harness h;
  const auto a = unquote(h.ok("create_connection", std::string(R"({"name":"A","config":)") + kConfigA + "}"));
  const auto b = unquote(h.ok("create_connection", std::string(R"({"name":"B","config":)") + kConfigA + "}"));
  // The rows are expected in the order of creation, before any explicit sort has been stored.
  EXPECT_EQ(h.ok("connection_list"), R"([{"cid":")" + a + R"(","name":"A","config":)" + kConfigA +
                                         R"(},{"cid":")" + b + R"(","name":"B","config":)" + kConfigA + "}]");

  EXPECT_EQ(h.ok("update_connection", R"({"cid":")" + b + R"(","name":"B2","config":)" + kConfigB + "}"),
            "null");
  // The ids are given in the wanted order. Putting b before a reverses the list, so the checks
  // below find the updated connection at index 0.
  EXPECT_EQ(h.ok("connection_sort", R"({"cids":[")" + b + R"(",")" + a + R"("]})"), "null");
  auto list = json::parse(h.ok("connection_list"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["cid"], b);
  EXPECT_EQ(list[0]["name"], "B2");
  // Parsed values are compared here, so this line does not depend on member order as the text
  // comparison above does.
  EXPECT_EQ(list[0]["config"], json::parse(kConfigB));

  // Deleting closes and forgets the connection's database and backup windows.
  h.windows.open(b);
  // The backup window's label is the connection id with "backup_" in front, so one id leads to
  // both windows.
  h.windows.open("backup_" + b);
  EXPECT_EQ(h.ok("delete_connection", R"({"cid":")" + b + R"("})"), "null");
  EXPECT_EQ(json::parse(h.ok("connection_list")).size(), 1u);
  EXPECT_FALSE(h.windows.is_open(b));
  EXPECT_FALSE(h.windows.is_open("backup_" + b));
  const auto calls = h.windows.calls();
  // The order is part of the check: the database window is handled before the backup window, and
  // for both the forget comes before the close. Opening the windows by hand above leaves no entry
  // in this record.
  EXPECT_EQ(calls, (std::vector<std::string>{"forget " + b, "close " + b, "forget backup_" + b,
                                             "close backup_" + b}));
}

TEST(StoreCommands, QueriesAndHistory) {
  Harness h;
  const auto qid = unquote(h.ok("create_query", R"({"cid":"c","name":"first","content":"select 1"})"));
  EXPECT_EQ(h.ok("query_content", R"({"qid":")" + qid + R"("})"), R"("select 1")");
  EXPECT_EQ(h.ok("update_query", R"({"qid":")" + qid + R"(","content":"select 2"})"), "null");
  EXPECT_EQ(h.ok("rename_query", R"({"qid":")" + qid + R"(","name":"renamed"})"), "null");
  // Duplicating answers null rather than the new id, so the copy has to be found through the list.
  EXPECT_EQ(h.ok("duplicate_query", R"({"qid":")" + qid + R"("})"), "null");
  auto queries = json::parse(h.ok("query_list", R"({"cid":"c"})"));
  ASSERT_EQ(queries.size(), 2u);
  // The copy is listed ahead of its source, and its name is the current name with " Copy" added,
  // which shows that the rename had been stored by then.
  EXPECT_EQ(queries[0]["name"], "renamed Copy");
  // Whole-object equality also proves that a list row holds nothing but the id and the name; the
  // content has to be fetched with query_content.
  EXPECT_EQ(queries[1], (json{{"qid", qid}, {"name", "renamed"}}));

  // Export then import through real files.
  const auto file = (h.folder.path() / "exported.sql").string();
  EXPECT_EQ(h.ok("export_query", R"({"qid":")" + qid + R"(","path":")" + file + R"("})"), "null");
  std::ifstream in(file);
  // The default-constructed iterator marks the end of the stream, so the whole file is compared.
  // An added trailing newline would fail.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "select 2");
  EXPECT_EQ(h.ok("import_query", R"({"cid":"c","path":")" + file + R"("})"), "null");
  // An imported query is named after the file, extension included, and goes to the front of the
  // list.
  EXPECT_EQ(json::parse(h.ok("query_list", R"({"cid":"c"})"))[0]["name"], "exported.sql");

  EXPECT_EQ(h.ok("create_query_history", R"({"cid":"c","qid":")" + qid + R"(","content":"select 2"})"),
            "null");
  // Pages count from 1: the single entry is found on page 1.
  auto history = json::parse(h.ok("query_history_list", R"({"qid":")" + qid + R"(","page":1,"limit":20})"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["content"], "select 2");
  EXPECT_EQ(h.ok("clear_query_history", R"({"qid":")" + qid + R"("})"), "null");
  EXPECT_EQ(h.ok("query_history_list", R"({"qid":")" + qid + R"(","page":1,"limit":20})"), "[]");

  EXPECT_EQ(h.ok("delete_query", R"({"qid":")" + qid + R"("})"), "null");
  // Three queries existed by now, the original, its copy and the import, so deleting one by id
  // must leave two.
  EXPECT_EQ(json::parse(h.ok("query_list", R"({"cid":"c"})")).size(), 2u);
  // A failing store statement answers a "Local data" text, never an object.
  EXPECT_EQ(h.error("query_content", R"({"qid":")" + qid + R"("})").rfind("Local data", 0), 0u);
}

TEST(StoreCommands, WidgetsAndStorage) {
  Harness h;
  const std::string config =
      R"({"name":"w","source":"select 1","interval":0,"options":{"type":"table","config":{}}})";
  const auto wid = unquote(
      h.ok("create_widget", R"({"cid":"c","width":4,"height":3,"x":1,"y":2,"config":)" + config + "}"));
  EXPECT_EQ(h.ok("update_widget_position", R"({"wid":")" + wid + R"(","x":5,"y":6})"), "null");
  // Position and size are stored by separate commands. Reading x as 5 after this call shows that
  // resizing did not put the old position back.
  EXPECT_EQ(h.ok("update_widget_size", R"({"wid":")" + wid + R"(","width":7,"height":8})"), "null");
  auto widgets = json::parse(h.ok("widget_list", R"({"cid":"c"})"));
  ASSERT_EQ(widgets.size(), 1u);
  EXPECT_EQ(widgets[0]["x"], 5);
  EXPECT_EQ(widgets[0]["height"], 8);
  EXPECT_EQ(widgets[0]["config"]["name"], "w");
  // Only the start of the message is compared, so the argument and command names are fixed while
  // the reason after them may change.
  EXPECT_EQ(h.error("update_widget_config", R"({"wid":")" + wid + R"(","config":{}})")
                .rfind("invalid args `config` for command `update_widget_config`: ", 0),
            0u);
  EXPECT_EQ(h.ok("delete_widget", R"({"wid":")" + wid + R"("})"), "null");
  EXPECT_EQ(h.ok("widget_list", R"({"cid":"c"})"), "[]");

  // A missing key answers the JSON string "null", four letters inside quotes, and not a JSON null.
  // A caller that parses the stored text gets null either way.
  EXPECT_EQ(h.ok("get_storage", R"({"cid":"c","key":"k"})"), R"("null")");
  // The value is text that happens to hold JSON. Its inner quotes are escaped once for the request
  // and must come back escaped in the same way.
  EXPECT_EQ(h.ok("set_storage", R"({"cid":"c","key":"k","value":"{\"a\":1}"})"), "null");
  EXPECT_EQ(h.ok("get_storage", R"({"cid":"c","key":"k"})"), R"("{\"a\":1}")");
  EXPECT_EQ(h.ok("delete_storage", R"({"cid":"c","key":"k"})"), "null");
  EXPECT_EQ(h.ok("get_storage", R"({"cid":"c","key":"k"})"), R"("null")");
}

TEST(StoreCommands, ProvidersChatsAndAgents) {
  Harness h;
  // Object members come back in ascending byte order whatever order the page used.
  const auto id =
      h.ok("create_provider", R"({"name":"p","config":{"b":1,"a":{"d":0,"c":1}},"models":[{"z":1,"y":2}]})");
  // Provider ids are numbers, so the reply is placed into the expected text without quotes.
  // Comparing text rather than parsed values is what makes the sorting visible: it reaches the
  // object nested under a and the one inside the models array.
  EXPECT_EQ(
      h.ok("provider_list"),
      R"([{"id":)" + id + R"(,"name":"p","config":{"a":{"c":1,"d":0},"b":1},"models":[{"y":2,"z":1}]}])");
  EXPECT_EQ(h.ok("update_provider", R"({"id":)" + id + R"(,"name":"q","config":{},"models":[]})"), "null");
  EXPECT_EQ(json::parse(h.ok("provider_list"))[0]["name"], "q");
  EXPECT_EQ(h.ok("delete_provider", R"({"id":)" + id + "}"), "null");
  EXPECT_EQ(h.ok("provider_list"), "[]");

  const auto chat = h.ok("create_chat", R"({"cid":"c"})");
  EXPECT_EQ(h.ok("update_chat_name", R"({"id":)" + chat + R"(,"name":"talk"})"), "null");
  EXPECT_EQ(h.ok("update_chat_config", R"({"id":)" + chat + R"(,"config":{"m":"x"}})"), "null");
  EXPECT_EQ(h.ok("update_chat_messages", R"({"id":)" + chat + R"(,"messages":[{"role":"user"}]})"), "null");
  // The detail holds the config and the messages but not the name, which is read from chat_list
  // below.
  EXPECT_EQ(h.ok("get_chat_detail", R"({"id":)" + chat + "}"),
            R"({"config":{"m":"x"},"messages":[{"role":"user"}]})");
  auto chats = json::parse(h.ok("chat_list", R"({"cid":"c"})"));
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["name"], "talk");
  // Deleting all chats also creates a new one and answers with it as an object. Its id must differ
  // from the removed chat's, so an old id still held by a page cannot point at the new chat.
  const auto fresh = json::parse(h.ok("delete_all_chats", R"({"cid":"c"})"));
  EXPECT_NE(fresh["id"].get<std::int64_t>(), std::stoll(chat));
  // Here dump turns the numeric id back into digits for the request. The empty list that follows
  // shows that the new chat was the last one left.
  EXPECT_EQ(h.ok("delete_chat", R"({"id":)" + fresh["id"].dump() + "}"), "null");
  EXPECT_EQ(h.ok("chat_list", R"({"cid":"c"})"), "[]");

  const auto agent = h.ok("create_agent", R"({"name":"a","instructions":"be brief"})");
  EXPECT_EQ(h.ok("update_agent", R"({"id":)" + agent + R"(,"name":"b","instructions":"be kind"})"), "null");
  // One update call replaces both the name and the instructions, and the id stays the same.
  EXPECT_EQ(h.ok("agent_list"), R"([{"id":)" + agent + R"(,"name":"b","instructions":"be kind"}])");
  EXPECT_EQ(h.ok("delete_agent", R"({"id":)" + agent + "}"), "null");
  EXPECT_EQ(h.ok("agent_list"), "[]");
}

// Copying, comparing and writing a parsed value recurse per level: arguments nested beyond the limit are
// refused before anything touches them, and what is accepted is stored and read back whole.
TEST(StoreCommands, ArgumentsNestedTooDeepAreRefusedClearly) {
  Harness h;
  // Builds nested empty arrays as text: nest(2) gives "[[]]". Working on text lets the test ask
  // for any depth without building a value itself.
  const auto nest = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string deep = nest(50000);
  const std::string chat = h.ok("create_chat", R"({"cid":"c"})");
  const std::string reason = "arrays and objects nested more than 1000 levels deep";
  // In these rows, key names the argument that the refusal must mention, and args is the full
  // request with the deep value placed either directly in that argument or one object down.
  const struct {
    std::string command, key, args;
  } refused[] = {
      {"create_provider", "config", R"({"name":"p","config":{"a":)" + deep + R"(},"models":[]})"},
      {"update_provider", "models", R"({"id":1,"name":"p","config":{},"models":)" + deep + "}"},
      {"update_chat_config", "config", R"({"id":)" + chat + R"(,"config":{"a":)" + deep + "}}"},
      {"update_chat_messages", "messages", R"({"id":)" + chat + R"(,"messages":)" + deep + "}"},
      {"create_connection", "config", R"({"name":"n","config":)" + deep + "}"},
  };
  // The update row uses id 1 although no provider exists. It still gets the nesting message, so
  // the refusal happens while arguments are read and before the store is asked.
  for (const auto& c : refused)
    EXPECT_EQ(h.error(c.command, c.args),
              "invalid args `" + c.key + "` for command `" + c.command + "`: " + reason);
  // An empty list shows that the refused create left no partial row behind.
  EXPECT_EQ(h.ok("provider_list"), "[]");

  // Up to the limit a value is stored and comes back whole; a skipped member 300 levels deep stays accepted.
  const std::string limit = nest(999);  // inside the config object: 1000 levels
  const std::string id =
      h.ok("create_provider", R"({"name":"p","config":{"a":)" + limit + R"(},"models":[]})");
  // The whole text is compared, so a value cut short at some depth would fail even if the command
  // had answered normally.
  EXPECT_EQ(h.ok("provider_list"),
            R"([{"id":)" + id + R"(,"name":"p","config":{"a":)" + limit + R"(},"models":[]}])");
  // The messages argument is itself the outermost array, so a full 1000 levels fit here, while the
  // config above spent one level on its object.
  EXPECT_EQ(h.ok("update_chat_messages", R"({"id":)" + chat + R"(,"messages":)" + nest(1000) + "}"), "null");
  EXPECT_EQ(h.ok("get_chat_detail", R"({"id":)" + chat + "}"),
            R"({"config":{},"messages":)" + nest(1000) + "}");
  // The member x is not part of a connection config. It is skipped rather than stored, but the
  // reader still has to get through its 300 levels to reach the options after it.
  const std::string skipped = R"({"type":"SQLite","x":)" + nest(300) +
                              R"(,"options":{"path":"/data/a.db","readonly":false,"initial":null}})";
  // The new id cannot be predicted, so the opening quote is enough to tell an id from an error.
  EXPECT_EQ(h.ok("create_connection", R"({"name":"n","config":)" + skipped + "}").front(), '"');
}

}  // namespace
}  // namespace qx::commands
