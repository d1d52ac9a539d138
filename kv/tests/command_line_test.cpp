/*
 * Checks how a typed line becomes a get, set, delete or search command, how a search's pattern
 * narrows a page of keys, and how hex keys turn into bytes and back. Refusals are compared by
 * their exact text, so a reworded message breaks a row. Accepted lines are unpacked with std::get,
 * which throws if the line was read as another verb. The search test hands the parsed pattern
 * straight to filter_search_keys with a page made by hand.
 */
#include "kv/command_line.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <string>

#include "kv/error.h"
#include "kv/hex_key.h"

namespace qx::kv {
namespace {

// An exception other than KvCommandError passes through and fails the test; "accepted" equals none
// of the expected texts, so a line wrongly let through shows as a mismatch.
std::string refusal(std::string_view line) {
  try {
    parse_kv_command(line);
  } catch (const KvCommandError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(KvCommandLine, RefusesInTheOrderSplitEmptyVerbCountKeyword) {
  // Lines with two faults fix which one is reported: "frob 'open" fails on its open quote before
  // its verb, and "frob" on its verb, not on a missing argument. "set k to /tmp/x" has three
  // arguments, so it passes the count and then fails on the keyword.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "Empty Command"},
      {"  \t ", "Empty Command"},
      {"# note", "Empty Command"},
      {"get 'a", "Command parse error"},
      {"get a\\", "Command parse error"},
      {"get", "Wrong argument length, expected 1 but found 0"},
      {"delete a b", "Wrong argument length, expected 1 but found 2"},
      {"search", "Wrong argument length, expected 1 or 2 but found 0"},
      {"search a b c", "Wrong argument length, expected 1 or 2 but found 3"},
      {"set k", "Wrong argument length, expected 2 or 3 but found 1"},
      {"set k to /tmp/x", "Command 'set' syntax error"},
      {"Frobnicate x", "Unknown command: frobnicate"},
      {"LIST a", "Unknown command: list"},
      {"frob 'open", "Command parse error"},
      {"frob", "Unknown command: frob"},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(refusal(line), text) << line;
  // The engine's own words for a pattern that does not compile.
  EXPECT_EQ(refusal("search logs/ ("), "missing ): (");
}

TEST(KvCommandLine, ReadsVerbsInAnyCaseAndKeepsWordsAsSplit) {
  auto del = std::get<DeleteCommand>(parse_kv_command("Delete 'my key'"));
  EXPECT_EQ(del.key, "my key");
  // A quoted empty word still counts as an argument, so this passes where a bare "get" is refused.
  EXPECT_EQ(std::get<GetCommand>(parse_kv_command("GET ''")).key, "");

  // With two arguments, "from" is the value itself; it takes a third for it to be the keyword.
  auto set = std::get<SetCommand>(parse_kv_command("set k from"));
  EXPECT_EQ(set.key, "k");
  EXPECT_EQ(std::get<GenericValue>(set.value.value), GenericValue{std::string("from")});

  ::setenv("HOME", "/home/tester", 1);
  auto file = std::get<SetCommand>(parse_kv_command("set k FROM ~/x"));
  EXPECT_EQ(std::get<InputValue::Path>(file.value.value), "/home/tester/x");
  auto other = std::get<SetCommand>(parse_kv_command("set k from ~bob/x"));
  EXPECT_EQ(std::get<InputValue::Path>(other.value.value), "~bob/x");
}

TEST(KvCommandLine, SearchKeepsMatchingKeysAndMarksAFurtherPage) {
  KeysPage page{
      {Key::text("logs/a.json"), Key::text("logs/bxjson"), Key::text("..."), Key::text("logs/c.txt")},
      Cursor{std::string("next")}};
  auto quoted = std::get<SearchCommand>(parse_kv_command(R"(search logs/ '\.json$')"));
  EXPECT_EQ(quoted.prefix, "logs/");
  // The page's own key "..." fails the pattern; the "..." expected here is the marker added
  // because the cursor is set.
  EXPECT_EQ(filter_search_keys(page, quoted.pattern.get()), (std::vector<std::string>{"logs/a.json", "..."}));
  // Unquoted, the splitting eats the backslash: ".json$" also matches "xjson".
  auto bare = std::get<SearchCommand>(parse_kv_command(R"(search logs/ \.json$)"));
  EXPECT_EQ(filter_search_keys(page, bare.pattern.get()),
            (std::vector<std::string>{"logs/a.json", "logs/bxjson", "..."}));
  auto all = std::get<SearchCommand>(parse_kv_command("search logs/"));
  EXPECT_EQ(all.pattern, nullptr);
  page.cursor.reset();
  // No cursor, no marker: the four are the page's keys, the one spelled "..." among them.
  EXPECT_EQ(filter_search_keys(page, nullptr).size(), 4u);
  page.cursor = Cursor{std::uint64_t{5}};
  EXPECT_EQ(filter_search_keys(KeysPage{{}, Cursor{std::uint64_t{5}}}, nullptr),
            (std::vector<std::string>{"..."}));
}

TEST(KvHexKeys, DecodeAndListKeys) {
  const std::pair<Key, std::string> good[] = {
      {Key::hex("0xff"), "\xff"},  {Key::hex("0xFF"), "\xff"},
      {Key::hex("0x"), ""},        {Key::hex("..41"), "A"},  // the first two characters are not looked at
      {Key::text("0xff"), "0xff"},
  };
  for (const auto& [key, bytes] : good) EXPECT_EQ(decode_hex_key(key), bytes) << key.str();
  // An odd digit count, characters that are not hex digits, and texts too short to hold the
  // two-character prefix.
  for (const char* bad : {"0xf", "0xzz", "", "0", "0x0g"}) {
    try {
      decode_hex_key(Key::hex(bad));
      ADD_FAILURE() << bad;
    } catch (const KvError& e) {
      EXPECT_EQ(e.kind(), KvErrorKind::DataTypeMismatch);
      EXPECT_STREQ(
          e.what(),
          "Error: Data type mismatch, expected 'Hex Bytes' but received 'Invalid Hex String', NOTE: this "
          "error should not occur.");
    }
  }
  EXPECT_EQ(key_from_bytes("abc"), Key::text("abc"));
  // The byte 0xff occurs in no UTF-8 text, so these bytes become a hex key, in lower-case digits.
  EXPECT_EQ(key_from_bytes("\xff\x01"), Key::hex("0xff01"));
}

}  // namespace
}  // namespace qx::kv
