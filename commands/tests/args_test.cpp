// Argument decoding through the real router: the reason texts, their order, and what is accepted.

#include <gtest/gtest.h>

#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using testing::Harness;

// One call and the full text of its refusal; `args` is the JSON body as it is sent.
struct Refusal {
  const char* command;
  const char* args;
  const char* error;
};

// Compares whole texts, so a changed backtick or word fails. The texts keep two failures apart:
// "invalid type" is a value of the wrong kind, such as 1.0 or "7" for a u32, while "invalid value"
// mostly marks an integer of the right kind outside its range.
TEST(ArgumentDecoding, RefusalsNameKeyCommandAndReason) {
  // The out-of-range integers sit one step past the limits: -1 and 4294967296 for u32, 2147483648
  // and -2147483649 for i32. 18446744073709551615 must be reported in full, not wrapped to -1 as
  // an i64. An array body such as `[1]` has no keys, so it counts as a missing key, and `CID` does
  // not stand for `cid`.
  const Refusal cases[] = {
      {"query_list", R"({})",
       "invalid args `cid` for command `query_list`: command query_list missing required key cid"},
      {"query_list", R"([1])",
       "invalid args `cid` for command `query_list`: command query_list missing required key cid"},
      {"query_list", R"({"cid":null})",
       "invalid args `cid` for command `query_list`: invalid type: null, expected a string"},
      {"query_list", R"({"cid":5})",
       "invalid args `cid` for command `query_list`: invalid type: integer `5`, expected a string"},
      {"query_list", R"({"CID":"x"})",
       "invalid args `cid` for command `query_list`: command query_list missing required key cid"},
      {"create_query", R"({"content":"x"})",
       "invalid args `cid` for command `create_query`: command create_query missing required key cid"},
      {"update_widget_position", R"({"wid":"w","x":-1,"y":0})",
       "invalid args `x` for command `update_widget_position`: invalid value: integer `-1`, expected u32"},
      {"update_widget_size", R"({"wid":"w","width":1.0,"height":1})",
       "invalid args `width` for command `update_widget_size`: invalid type: floating point `1.0`, expected "
       "u32"},
      {"update_widget_size", R"({"wid":"w","width":4294967296,"height":1})",
       "invalid args `width` for command `update_widget_size`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"update_widget_size", R"({"wid":"w","width":"7","height":1})",
       "invalid args `width` for command `update_widget_size`: invalid type: string \"7\", expected u32"},
      {"query_history_list", R"({"qid":"q","page":2147483648,"limit":1})",
       "invalid args `page` for command `query_history_list`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"query_history_list", R"({"qid":"q","page":1,"limit":-2147483649})",
       "invalid args `limit` for command `query_history_list`: invalid value: integer `-2147483649`, "
       "expected i32"},
      {"delete_agent", R"({"id":18446744073709551615})",
       "invalid args `id` for command `delete_agent`: invalid value: integer `18446744073709551615`, "
       "expected i64"},
      {"delete_agent", R"({"id":true})",
       "invalid args `id` for command `delete_agent`: invalid type: boolean `true`, expected i64"},
      {"connection_sort", R"({"cids":["a",1]})",
       "invalid args `cids` for command `connection_sort`: invalid type: integer `1`, expected a string"},
      {"connection_sort", R"({"cids":"a"})",
       "invalid args `cids` for command `connection_sort`: invalid type: string \"a\", expected a sequence"},
      {"create_provider", R"({"name":"p","config":[],"models":[]})",
       "invalid args `config` for command `create_provider`: invalid type: sequence, expected a map"},
      {"update_chat_messages", R"({"id":1,"messages":{}})",
       "invalid args `messages` for command `update_chat_messages`: invalid type: map, expected a sequence"},
      {"set_app_update_available", R"({"available":1})",
       "invalid args `available` for command `set_app_update_available`: invalid type: integer `1`, expected "
       "a "
       "boolean"},
      {"minify", R"({"db":"SQLite","sql":1})",
       "invalid args `sql` for command `minify`: invalid type: integer `1`, expected a borrowed string"},
      {"minify", R"({"db":{},"sql":"x"})",
       "invalid args `db` for command `minify`: invalid value: map, expected map with a single key"},
      {"minify", R"({"db":7,"sql":"x"})",
       "invalid args `db` for command `minify`: invalid type: integer `7`, expected string or map"},
      {"set_theme", R"({"theme":"Dark"})",
       "invalid args `theme` for command `set_theme`: unknown variant `Dark`, expected one of `auto`, "
       "`light`, "
       "`dark`"},
      {"set_theme", R"({"theme":{"dark":null,"light":null}})",
       "invalid args `theme` for command `set_theme`: invalid value: map, expected map with a single key"},
      {"fetch", R"({"method":"PUT","url":"http://127.0.0.1:1/"})",
       "invalid args `method` for command `fetch`: unknown variant `PUT`, expected `GET` or `POST`"},
      {"fetch", R"({"method":"GET","url":"http://127.0.0.1:1/","headers":{"a":1}})",
       "invalid args `headers` for command `fetch`: invalid type: integer `1`, expected a string"},
      {"new_database_window",
       R"({"connection":{"cid":"c","name":"n","config":{"type":"SQLite","options":{"path":"/x","readonly":false}}},)"
       R"("closeConnectionsWindow":true})",
       "invalid args `reopenIfExists` for command `new_database_window`: command new_database_window missing "
       "required key reopenIfExists"},
      {"show_backup_window", R"({"connection":{"cid":"c","name":"n"}})",
       "invalid args `connection` for command `show_backup_window`: missing field `config`"},
      {"connect", R"({"config":5})",
       "invalid args `config` for command `connect`: invalid type: integer `5`, expected adjacently tagged "
       "enum "
       "ConnectionConfig"},
  };
  // One harness serves all the cases, because each call is refused while its arguments are decoded
  // and leaves nothing behind for the next. For the same reason the `fetch` and `connect` cases
  // contact no server.
  Harness h;
  // The command and its arguments are printed on a mismatch, since the loop gives each case the
  // same source line.
  for (const auto& c : cases) EXPECT_EQ(h.error(c.command, c.args), c.error) << c.command << " " << c.args;
}

// Checks the start of the list and one later member instead of the whole text, so a new dialect
// further down does not break the test.
TEST(ArgumentDecoding, UnknownDialectListsEveryKind) {
  Harness h;
  // `Postgres` is close to the accepted `PostgreSQL`, but names are matched exactly and no alias
  // is taken. `rfind` with position 0 can match only at the start, so a result of 0 means the
  // error begins with this text.
  const auto error = h.error("minify", R"({"db":"Postgres","sql":"select 1"})");
  EXPECT_EQ(error.rfind("invalid args `db` for command `minify`: unknown variant `Postgres`, expected one of "
                        "`SQLite`, `SQLCipher`, `PostgreSQL`,",
                        0),
            0u)
      << error;
  // This name contains a space, and it must appear as one backquoted entry.
  EXPECT_NE(error.find("`R2 SQL`"), std::string::npos) << error;
}

// A bytes payload has no keys to look up, so the refusal comes at the first argument a command
// tries to decode. A command that decodes none succeeds with the same payload.
TEST(ArgumentDecoding, BytesPayloadFailsOnTheFirstNamedArgumentOnly) {
  Harness h;
  // Passed as `Bytes`, this goes to the router as it is, without the parsing that `call` applies
  // to text bodies.
  const Bytes raw = {1, 2, 3};
  EXPECT_EQ(
      h.call("query_list", raw).error(),
      "invalid args `cid` for command `query_list`: command query_list expected a value for key cid but the "
      "IPC call used a bytes payload");
  // Optional text too: the payload is not absent, it is the wrong kind.
  EXPECT_EQ(
      h.call("show_settings_window", raw).error(),
      "invalid args `tab` for command `show_settings_window`: command show_settings_window expected a value "
      "for key tab but the IPC call used a bytes payload");
  // Commands without named arguments never look at the payload.
  EXPECT_EQ(h.call("get_theme", raw).ok(), R"("auto")");
  // This command needs the store but names no arguments, so the bytes do no harm; the new database
  // simply has no connections.
  EXPECT_EQ(h.call("connection_list", raw).ok(), "[]");
  // A body that is not JSON text is a raw-bytes payload.
  EXPECT_TRUE(std::holds_alternative<Bytes>(payload_from_body("\x01\x02")));
}

// The counterpart of the refusals: unusual but valid forms, and integers exactly on the limits
// that the refusal table steps past.
TEST(ArgumentDecoding, AcceptedForms) {
  Harness h;
  // Extra members are ignored; the one-member object names a dialect like its string.
  EXPECT_EQ(h.ok("connection_list", R"({"unused":[1,2]})"), "[]");
  // The two forms are compared with each other and not with a fixed text, so the test does not
  // depend on how the minifier writes its result.
  EXPECT_EQ(h.ok("minify", R"({"db":{"PostgreSQL":null},"sql":"select   1"})"),
            h.ok("minify", R"({"db":"PostgreSQL","sql":"select   1"})"));
  // The object form works for themes too: its single key is the variant and the null carries no
  // data. Reading the theme back shows that `light` was really stored and not merely accepted.
  EXPECT_EQ(h.ok("set_theme", R"({"theme":{"light":null}})"), "null");
  EXPECT_EQ(h.ok("get_theme"), R"("light")");
  // Integers at the ends of their ranges.
  EXPECT_EQ(h.ok("update_widget_size", R"({"wid":"none","width":4294967295,"height":0})"), "null");
  // Both ends of the i32 range must decode. The query `none` has no history, so the list is empty
  // whatever the page.
  EXPECT_EQ(h.ok("query_history_list", R"({"qid":"none","page":-2147483648,"limit":2147483647})"), "[]");
  // The lowest i64 must decode without overflow. No agent has this id, and deleting nothing still
  // answers null.
  EXPECT_EQ(h.ok("delete_agent", R"({"id":-9223372036854775808})"), "null");
  // An empty list is a list.
  EXPECT_EQ(h.ok("ddl_type", R"({"db":"MySQL","sqls":[]})"), R"({"table":false,"suggest":false})");
}

// Stores four history entries that differ only in `errorContent`, then reads them back to see
// which forms stay distinct after a round trip through the database.
TEST(ArgumentDecoding, OptionalTextAbsentNullOrEmpty) {
  Harness h;
  const std::string cid = "c1";
  const std::string qid = h.ok("create_query", R"({"cid":"c1","name":"q","content":"select 1"})");
  // 36 characters and two quotes. An assertion that stops the test is used because the next line
  // cuts the id out by position.
  ASSERT_EQ(qid.size(), 38u) << qid;  // a quoted UUID
  const std::string q = qid.substr(1, 36);
  // Each piece is spliced in before the closing brace, so it brings its own leading comma; the
  // first one leaves the key out altogether.
  for (const char* extra :
       {"", R"(,"errorContent":null)", R"(,"errorContent":"")", R"(,"errorContent":"boom")"}) {
    const std::string args = R"({"cid":"c1","qid":")" + q + R"(","content":"x")" + extra + "}";
    ASSERT_EQ(h.ok("create_query_history", args), "null") << args;
  }
  // Page 1 is the first page, and a limit of 10 leaves room for all four entries.
  const auto list =
      nlohmann::json::parse(h.ok("query_history_list", R"({"qid":")" + q + R"(","page":1,"limit":10})"));
  ASSERT_EQ(list.size(), 4u);
  // A multiset ignores the order of entries created in quick succession but still counts repeats,
  // which is needed because two of them have no error.
  std::multiset<std::string> errors;
  for (const auto& item : list)
    errors.insert(item["error"].is_null() ? "(none)" : item["error"].get<std::string>());
  // The absent and the null form both come back as null, hence `(none)` twice, while the empty
  // string comes back as an empty string.
  EXPECT_EQ(errors, (std::multiset<std::string>{"(none)", "(none)", "", "boom"}));
}

// Without a store the client lookup fails first, and its text has no "invalid args" prefix because
// no argument is at fault. The second call also lacks `cid`, so it would report a missing key if
// arguments were decoded before the client was fetched.
TEST(ArgumentDecoding, MissingSharedStateIsReportedWithoutPrefix) {
  Harness h(/*with_store=*/false);
  EXPECT_EQ(
      h.error("connection_list"),
      "state not managed for field `client` on command `connection_list`. You must call `.manage()` before "
      "using this command");
  // State comes before arguments.
  EXPECT_EQ(
      h.error("query_list", "{}"),
      "state not managed for field `client` on command `query_list`. You must call `.manage()` before using "
      "this command");
}

}  // namespace
}  // namespace qx::commands
