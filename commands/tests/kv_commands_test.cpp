// The key-value commands through the router, on a Redis connection to the test server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using testing::Harness;

std::string redis_config(bool readonly) {
  return std::string(R"({"config":{"type":"Redis","options":{"host":")") + std::getenv("QX_REDIS_HOST") +
         R"(","port":)" + std::getenv("QX_REDIS_PORT") + R"(,"readonly":)" + (readonly ? "true" : "false") +
         R"(,"tls":{"enabled":false,"insecure":false,"config":{}}}}})";
}

TEST(KvCommands, RedisThroughTheRouter) {
  Harness h;
  ASSERT_EQ(h.ok("test", redis_config(false)), "null");
  ASSERT_EQ(h.ok("connect", redis_config(false), "w"), "null");
  EXPECT_EQ(h.ok("kv_run_command", R"({"namespace":"7","command":"FLUSHDB","readonly":false})", "w"),
            R"({"type":"done"})");
  EXPECT_EQ(h.ok("kv_set",
                 R"({"namespace":"7","key":{"type":"string","value":"k"},)"
                 R"("value":{"value":{"type":"generic","value":{"type":"string","value":"v"}}}})",
                 "w"),
            "null");
  EXPECT_EQ(h.ok("kv_keys", R"({"namespace":"7","cursor":null})", "w"),
            R"({"keys":[{"type":"string","value":"k"}],"cursor":null})");
  const std::string got = h.ok("kv_get", R"({"namespace":"7","key":["string","k"]})", "w");
  EXPECT_EQ(got.rfind(R"({"value":{"type":"redis","value":{"type":"string","value":"v"}},"cloudflare":null,)"
                      R"("redis":{"ttl":null,"type":"string","memory_usage":)",
                      0),
            0u)
      << got;
  EXPECT_EQ(h.error("kv_keys", R"({"namespace":"7","cursor":{"type":"number","value":-1}})", "w"),
            "invalid args `cursor` for command `kv_keys`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(h.error("kv_get_content", R"({"namespace":"7","key":["string","k"]})", "w"),
            "Error: 'get_content' is not supported by this database, NOTE: this error should not occur.");
  // Whether a key exists is asked of the server: bytes that cannot be read as text are a key all the same,
  // and a check that fails is an error, not "absent".
  EXPECT_EQ(
      h.ok("kv_set",
           R"({"namespace":"7","key":{"type":"string","value":"bin:nul"},"value":{"value":{"type":"generic",)"
           R"("value":{"type":"bytes","value":[65,0,66,255,254,67,128,101,110,100]}}}})",
           "w"),
      "null");
  EXPECT_EQ(h.error("kv_get", R"({"namespace":"7","key":["string","bin:nul"]})", "w"),
            "Error: Cannot convert from UTF-8: invalid byte sequence");
  const std::pair<const char*, const char*> checks[] = {
      {R"({"namespace":"7","key":["string","bin:nul"]})", "true"},
      {R"({"namespace":"7","key":["string","k"]})", "true"},
      {R"({"namespace":"7","key":["bytes","0x62696e3a6e756c"]})", "true"},  // "bin:nul" in hex
      {R"({"namespace":"7","key":["string","absent"]})", "false"},
      {R"({"namespace":"6","key":["string","bin:nul"]})", "false"},
  };
  for (const auto& [args, answer] : checks) EXPECT_EQ(h.ok("kv_exists", args, "w"), answer) << args;
  EXPECT_EQ(h.error("kv_exists", R"({"namespace":"999","key":["string","k"]})", "w"),
            "Error: Pipeline failure: [(Index 0, error: ERR: DB index is out of range)]");
  EXPECT_EQ(h.ok("kv_delete", R"({"namespace":"7","key":["string","k"]})", "w"), "null");
  EXPECT_EQ(h.ok("kv_namespaces", "{}", "w").rfind(R"([{"id":"0","title":null},{"id":"1","title":null},)", 0),
            0u);

  // A connection opened read-only refuses writes whatever the page sends.
  ASSERT_EQ(h.ok("connect", redis_config(true), "ro"), "null");
  const std::string refused = "Error: The current connection is 'Read-only' mode";
  EXPECT_EQ(h.error("kv_delete", R"({"namespace":"7","key":["string","k"]})", "ro"), refused);
  EXPECT_EQ(
      h.error(
          "kv_set",
          R"({"namespace":"7","key":["string","k"],"value":[{"type":"path","value":"/x"},null,null,null]})",
          "ro"),
      refused);
  EXPECT_EQ(h.error("kv_run_command", R"({"namespace":"7","command":"SET k v","readonly":false})", "ro"),
            refused);

  // Not a key-value connection.
  ASSERT_EQ(h.ok("close", "{}", "w"), "null");
  EXPECT_EQ(h.error("kv_namespaces", "{}", "w"), "Database not connected");
}

// A reply carries its view and a number; its structured text is made when kv_raw_reply asks for it, while
// the store keeps the reply: the latest ones, the oldest let go first.
TEST(KvCommands, TheRawReplyIsMadeWhenAskedWhileTheReplyIsKept) {
  Harness h;
  ASSERT_EQ(h.ok("connect", redis_config(false), "w"), "null");
  auto console = [&](const std::string& line) {
    return nlohmann::json::parse(
        h.ok("kv_run_command", R"({"namespace":"11","command":")" + line + R"(","readonly":false})", "w"));
  };
  // The text comes as its UTF-8 bytes.
  auto raw = [&](const nlohmann::json& reply) {
    const Bytes bytes =
        h.call("kv_raw_reply", R"({"reply":)" + reply["value"]["reply"].dump() + "}", "w").bytes();
    return std::string(bytes.begin(), bytes.end());
  };
  const auto nested = console("EVAL 'return {1, {\\\"a\\\", 2}}' 0");
  EXPECT_EQ(nested["value"]["response"].dump(), R"({"type":"list","value":["1","a","2"]})");
  EXPECT_EQ(raw(nested),
            "List([\n    /*[0]*/ Int(1),\n    /*[1]*/ List([\n        /*[0]*/ String(\"a\"),\n"
            "        /*[1]*/ Int(2),\n    ]),\n])");
  const auto pong = console("PING");
  EXPECT_EQ(raw(pong), R"(String("PONG"))");
  const std::string gone = "Error: This reply is no longer kept: run the command again to see its raw form.";
  EXPECT_EQ(h.error("kv_raw_reply", R"({"reply":0})", "w"), gone);
  for (int i = 0; i < 64; ++i) console("PING");
  EXPECT_EQ(h.error("kv_raw_reply", R"({"reply":)" + nested["value"]["reply"].dump() + "}", "w"), gone);
  EXPECT_EQ(raw(console("ECHO last")), R"(String("last"))");
}

// kv_set's "opened" is the digest kv_get gave with the value the page read: a change made since (here by the
// console) refuses the save and stands.
TEST(KvCommands, ASaveOverAChangeMadeSinceTheKeyWasOpenedIsRefused) {
  Harness h;
  ASSERT_EQ(h.ok("connect", redis_config(false), "w"), "null");
  auto console = [&](const std::string& line) {
    return h.ok("kv_run_command", R"({"namespace":"9","command":")" + line + R"(","readonly":false})", "w");
  };
  console("FLUSHDB");
  console("RPUSH l a b c");
  const std::string opened = nlohmann::json::parse(h.ok("kv_get", R"({"namespace":"9","key":["string","l"]})",
                                                        "w"))["redis"]["digest"]
                                 .dump();
  const std::string save = R"({"namespace":"9","key":["string","l"],"value":{"value":{"type":"generic",)"
                           R"("value":{"type":"redis","value":{"type":"list","value":["a","b","cX"]}}}},)"
                           R"("opened":)" +
                           opened + "}";
  console("RPUSH l d");
  EXPECT_EQ(h.error("kv_set", save, "w").rfind("Error: The key was changed by another client", 0), 0u);
  auto list = [&] {
    const std::string got = h.ok("kv_get", R"({"namespace":"9","key":["string","l"]})", "w");
    return got.substr(0, got.find(R"(,"cloudflare")"));
  };
  EXPECT_EQ(list(), R"({"value":{"type":"redis","value":{"type":"list","value":["a","b","c","d"]}})");
  // Opened again as it is now, the save goes through.
  console("RPOP l");
  EXPECT_EQ(h.ok("kv_set", save, "w"), "null");
  EXPECT_EQ(list(), R"({"value":{"type":"redis","value":{"type":"list","value":["a","b","cX"]}})");
  console("FLUSHDB");
}

// From the second page on, a page read ahead is answered without a task (on the calling thread when its reply
// is in, else by the read itself): the listing walks every key once, and a page asked for again (scanned
// afresh by the task) is the same page.
TEST(KvCommands, PagesReadAheadAnswerAsTheTaskWould) {
  Harness h;
  ASSERT_EQ(h.ok("connect", redis_config(false), "w"), "null");
  h.ok("kv_run_command", R"({"namespace":"8","command":"FLUSHDB","readonly":false})", "w");
  h.ok("kv_run_command", R"({"namespace":"8","command":"DEBUG POPULATE 350 key","readonly":false})", "w");
  std::set<std::string> seen;
  std::size_t listed = 0;
  std::string cursor = "null", previous_cursor, previous_page;
  for (int pages = 0; pages < 100; ++pages) {
    const std::string page = h.ok("kv_keys", R"({"namespace":"8","cursor":)" + cursor + "}", "w");
    for (auto at = page.find(R"("value":"key:)"); at != std::string::npos;
         at = page.find(R"("value":"key:)", at + 1)) {
      const auto end = page.find('"', at + 9);
      seen.insert(page.substr(at + 9, end - at - 9));
      ++listed;
    }
    const auto marker = page.rfind(R"(],"cursor":)");
    ASSERT_NE(marker, std::string::npos) << page;
    previous_cursor = cursor;
    previous_page = page;
    cursor = page.substr(marker + 11, page.size() - marker - 12);
    if (cursor == "null") break;
  }
  EXPECT_EQ(seen.size(), 350u);
  EXPECT_EQ(listed, 350u);
  EXPECT_EQ(h.ok("kv_keys", R"({"namespace":"8","cursor":)" + previous_cursor + "}", "w"), previous_page);
}

// A console command that would wait for ever is left by kv_stop_command: it fails with "Stopped.", its own
// connection is closed on the server (no client is left blocked on the key), and an element pushed after the
// stop stays in its list, not popped into a connection nobody reads.
TEST(KvCommands, AConsoleWaitIsLeftByItsStop) {
  using namespace std::chrono_literals;
  Harness h;
  ASSERT_EQ(h.ok("connect", redis_config(false), "w"), "null");
  ASSERT_EQ(h.ok("connect", redis_config(false), "other"), "null");
  auto console = [&](const std::string& label, const std::string& line) {
    return h.ok("kv_run_command", R"({"namespace":"10","command":")" + line + R"(","readonly":false})",
                label);
  };
  // Clients of the console's name blocked in a command, as the server lists them.
  auto blocked = [&] {
    const std::string list = console("other", "CLIENT LIST");
    std::size_t n = 0;
    for (auto at = list.find("flags=b "); at != std::string::npos; at = list.find("flags=b ", at + 1)) ++n;
    return n;
  };
  auto wait_until = [](auto done) {
    for (auto until = std::chrono::steady_clock::now() + 30s; !done();) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  console("other", "FLUSHDB");
  console("other", "XADD st 1-1 f v");
  const char* lines[] = {"BLPOP q 0", "BLMOVE q r LEFT RIGHT 0", "XREAD BLOCK 0 STREAMS st $", "WAIT 1 0"};
  for (const std::string line : lines) {
    const std::size_t before = blocked();
    std::promise<std::string> answer;
    h.router->invoke(
        Call{"kv_run_command",
             payload_from_body(R"({"namespace":"10","command":")" + line + R"(","readonly":false})"), "w"},
        [&](Reply reply) {
          auto* e = std::get_if<ErrorReply>(&reply);
          answer.set_value(e ? e->text.value_or("(null)") : "(success)");
        });
    ASSERT_TRUE(wait_until([&] { return blocked() > before; })) << line;
    EXPECT_EQ(h.ok("kv_stop_command", "{}", "w"), "null");
    auto stopped = answer.get_future();
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << line;
    EXPECT_EQ(stopped.get(), "Error: Stopped.") << line;
    EXPECT_TRUE(wait_until([&] { return blocked() == before; })) << line;
  }
  console("other", "RPUSH q kept");
  EXPECT_NE(console("other", "LRANGE q 0 -1").find(R"("kept")"), std::string::npos);
  // Nothing runs: a stop is harmless, and the window's next command runs as usual.
  EXPECT_EQ(h.ok("kv_stop_command", "{}", "w"), "null");
  EXPECT_NE(console("w", "LLEN q").find(R"("value":"1")"), std::string::npos);
}

}  // namespace
}  // namespace qx::commands
