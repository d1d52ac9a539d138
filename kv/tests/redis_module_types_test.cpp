// The Redis store and console on the module types the test server lacks, JSON documents ("ReJSON-RL") and
// vector sets, against a fake that answers as those modules do over RESP2.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "kv/error.h"
#include "kv/json_forms.h"
#include "kv/redis/redis_store.h"
#include "kv/redis/value_digest.h"
#include "kv/testing/fake_resp_server.h"
#include "kv/testing/store_calls.h"
#include "support/runtime.h"
#include "support/timeout.h"

namespace qx::kv {
namespace {

using namespace qx::kv::testing;

// A COMMAND INFO entry: name, arity, flags, first key, last key, step, categories, tips, key specs,
// subcommands.
std::string command_info(const std::string& name, std::vector<std::string> flags,
                         const std::string& category) {
  std::vector<std::string> encoded;
  for (const auto& f : flags) encoded.push_back(simple(f));
  return array({bulk(name), integer(-2), array(encoded), integer(1), integer(1), integer(1),
                array({simple(category)}), array({}), array({}), array({})});
}

class ModuleTypes : public ::testing::Test {
 protected:
  // The fake's data; answer() runs on the fake's threads.
  std::mutex mutex;
  std::map<std::string, std::string> docs{{"doc", R"({"a":[1,2],"b":"x"})"}};
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> vsets{
      {"vec", {{"apple", "1"}, {"pear", "0.5"}}}};
  // Beside the module types, a list: a save checked against it takes the path of every collection.
  std::map<std::string, std::vector<std::string>> lists{{"list", {"a", "b", "c"}}};

  std::string answer(const Command& c) {
    std::lock_guard lock(mutex);
    const std::string& name = c[0];
    const std::string key = c.size() > 1 ? c[1] : "";
    const bool doc = docs.count(key) > 0, vec = vsets.count(key) > 0, list = lists.count(key) > 0;
    if (name == "CLIENT" || name == "SELECT") return simple("OK");
    if (name == "TYPE") return simple(doc ? "ReJSON-RL" : vec ? "vectorset" : list ? "list" : "none");
    if (name == "TTL") return integer(doc || vec || list ? -1 : -2);
    if (name == "MEMORY")
      return docs.count(c[2]) || vsets.count(c[2]) || lists.count(c[2]) ? integer(120) : nil();
    if (name == "DEL") return integer(docs.erase(key) + vsets.erase(key) + lists.erase(key));
    if (name == "EXPIRE" || name == "PERSIST") return integer(doc || vec || list ? 1 : 0);
    if (name == "RENAME") {
      if (doc)
        docs[c[2]] = std::move(docs.extract(key).mapped());
      else if (list)
        lists[c[2]] = std::move(lists.extract(key).mapped());
      else
        return error("ERR no such key");
      return simple("OK");
    }
    if (name == "LRANGE") {
      if (c.size() != 4 || c[2] != "0" || c[3] != "-1") return error("ERR unexpected arguments");
      std::vector<std::string> out;
      if (list)
        for (const auto& item : lists[key]) out.push_back(bulk(item));
      return array(out);
    }
    if (name == "RPUSH") {
      lists[key].insert(lists[key].end(), c.begin() + 2, c.end());
      return integer(static_cast<std::int64_t>(lists[key].size()));
    }
    if (name == "JSON.GET") {
      // The root path answers an array of its one match; any other form of the command is refused here.
      if (c.size() == 3 && c[2] == "$") return doc ? bulk("[" + docs[key] + "]") : nil();
      const Command formatted{"JSON.GET", key, "INDENT", "\t", "NEWLINE", "\n", "SPACE", " ", "$"};
      if (c != formatted) return error("ERR unexpected arguments");
      return doc ? bulk("[\n\t" + docs[key] + "\n]") : nil();
    }
    if (name == "JSON.SET") {
      if (c.size() != 4 || c[2] != "$") return error("ERR unexpected arguments");
      if (!nlohmann::json::accept(c[3])) return error("ERR expected value at line 1 column 1");
      docs[key] = c[3];
      return simple("OK");
    }
    if (name == "VCARD") return integer(vec ? static_cast<std::int64_t>(vsets[key].size()) : 0);
    if (name == "VSIM") {
      std::vector<std::string> out;
      for (const auto& [element, score] : vsets[key]) {
        out.push_back(bulk(element));
        out.push_back(bulk(score));
      }
      return array(out);
    }
    if (name == "VINFO") {
      return array({bulk("quant-type"), bulk("int8"), bulk("vector-dim"), integer(2), bulk("size"),
                    integer(static_cast<std::int64_t>(vsets[key].size()))});
    }
    if (name == "VEMB") return array({bulk("0.25"), bulk("-1")});
    if (name == "COMMAND" && c.size() > 2 && c[1] == "INFO") {
      std::vector<std::string> out;
      for (std::size_t i = 2; i < c.size(); ++i) {
        const std::string& asked = c[i];
        if (asked == "VSIM" || asked == "VINFO" || asked == "VEMB" || asked == "JSON.GET")
          out.push_back(command_info(asked, {"readonly"}, "@read"));
        else if (asked == "VADD" || asked == "JSON.SET")
          out.push_back(command_info(asked, {"write", "denyoom"}, "@write"));
        else
          out.push_back(nil());
      }
      return array(out);
    }
    return error("ERR unknown command '" + name + "'");
  }

  FakeRespServer server{[this](const Command& c) { return answer(c); }};
  Runtime rt{2, 1};
  KvDatabasePtr store = rt.block_on(open_redis_store([this] {
    settings::RedisConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    return c;
  }()));

  // The commands the fake received since the last call.
  std::vector<Command> sent() {
    auto all = server.commands();
    server.forget_commands();
    return all;
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt.block_on(std::move(task));
  }
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    try {
      rt.block_on(std::move(task));
    } catch (const KvError& e) {
      return e.what();
    }
    return "<succeeded>";
  }
  std::string console(const std::string& line, bool readonly = false) {
    return to_json(run(store->run_command("4", line, readonly)));
  }
  static RedisValue json_value(std::string text) {
    RedisValue v;
    v.value.emplace<RedisValue::Json>(std::move(text));
    return v;
  }
  static KvInput json_input(std::string text, std::optional<std::int64_t> ttl) {
    return KvInput{InputValue{GenericValue{json_value(std::move(text))}}, std::nullopt,
                   ttl ? std::optional<RedisData>(RedisData{ttl, "", 0}) : std::nullopt, std::nullopt};
  }
};

TEST_F(ModuleTypes, AJsonDocumentIsReadAsTheServerFormatsItAndKeepsItsType) {
  sent();
  EXPECT_EQ(
      to_json(run(store->get("4", Key::text("doc")))),
      R"({"value":{"type":"redis","value":{"type":"json","value":"[\n\t{\"a\":[1,2],\"b\":\"x\"}\n]"}},)"
      R"("cloudflare":null,"redis":{"ttl":null,"type":"ReJSON-RL","memory_usage":120,"digest":")" +
          redis::value_digest(json_value("[\n\t{\"a\":[1,2],\"b\":\"x\"}\n]")) + R"("},"s3":null})");
  const std::vector<Command> expected{
      {"SELECT", "4"}, {"TYPE", "doc"},
      {"TTL", "doc"},  {"MEMORY", "USAGE", "doc"},
      {"SELECT", "4"}, {"JSON.GET", "doc", "INDENT", "\t", "NEWLINE", "\n", "SPACE", " ", "$"}};
  EXPECT_EQ(sent(), expected);
}

TEST_F(ModuleTypes, AJsonDocumentIsWrittenUnderAScratchKeyThenRenamedOverTheKey) {
  sent();
  run(store->set("4", Key::text("doc"), json_input(R"({"n":1})", 30)));
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 11u);
  const std::string scratch = commands[2].at(1);
  EXPECT_EQ(scratch.rfind("doc:qx-write-", 0), 0u);
  const std::vector<Command> expected{{"SELECT", "4"},
                                      {"MULTI"},
                                      {"DEL", scratch},
                                      {"JSON.SET", scratch, "$", R"({"n":1})"},
                                      {"EXPIRE", scratch, "600"},
                                      {"EXEC"},
                                      {"SELECT", "4"},
                                      {"MULTI"},
                                      {"RENAME", scratch, "doc"},
                                      {"EXPIRE", "doc", "30"},
                                      {"EXEC"}};
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(std::get<RedisValue>(run(store->get("4", Key::text("doc"))).value->value),
            json_value("[\n\t{\"n\":1}\n]"));
}

TEST_F(ModuleTypes, ADocumentTheServerRefusesFailsTheSetAndKeepsTheStoredOne) {
  sent();
  EXPECT_EQ(error_of(store->set("4", Key::text("doc"), json_input("{not json", std::nullopt))),
            "Error: ERR: expected value at line 1 column 1");
  const auto commands = sent();
  EXPECT_EQ(commands.back(), (Command{"DEL", commands[2].at(1)}));  // the scratch key
  std::lock_guard lock(mutex);
  EXPECT_EQ(docs, (std::map<std::string, std::string>{{"doc", R"({"a":[1,2],"b":"x"})"}}));
}

// A save that carries the digest of the value as opened writes only while the key still holds it: the check
// reads the key after WATCH on a connection of its own, and an EXEC the server aborts (a change after that
// read) refuses the save too. Either refusal leaves the stored value and drops the scratch key. A document is
// read whole; a list, as every collection, is digested as its reply arrives.
TEST_F(ModuleTypes, AValueChangedElsewhereIsNotWrittenOver) {
  const std::string changed =
      "Error: The key was changed by another client after it was opened, so nothing was saved: saving would "
      "have overwritten that change. Reload the key to see its current value, then make your edits again.";
  RedisValue list_value;
  list_value.value.emplace<RedisValue::List>(std::vector<std::string>{"a", "b", "cX"});
  struct Case {
    std::string key;
    RedisValue mine;
    RedisValue saved;              // mine, as read back
    std::function<void()> change;  // another client's, made under the fake's lock
    Command read;                  // the check's
  };
  const Case cases[] = {
      {"doc",
       json_value(R"({"mine":1})"),
       json_value("[\n\t{\"mine\":1}\n]"),
       [&] { docs["doc"] = R"({"theirs":2})"; },
       {"JSON.GET", "doc", "INDENT", "\t", "NEWLINE", "\n", "SPACE", " ", "$"}},
      {"list", list_value, list_value, [&] { lists["list"].push_back("d"); }, {"LRANGE", "list", "0", "-1"}},
  };
  auto get = [&](const std::string& key) { return run(store->get("4", Key::text(key))); };
  auto value_of = [&](const std::string& key) { return std::get<RedisValue>(get(key).value->value); };
  for (const auto& c : cases) {
    KvInput input{InputValue{GenericValue{c.mine}}};
    input.opened = get(c.key).redis->digest;
    {
      std::lock_guard lock(mutex);
      c.change();
    }
    const RedisValue theirs = value_of(c.key);
    EXPECT_EQ(error_of(store->set("4", Key::text(c.key), input)), changed) << c.key;
    EXPECT_EQ(value_of(c.key), theirs) << c.key;

    // Opened as it now is, but changed again between the check and EXEC.
    input.opened = get(c.key).redis->digest;
    server.abort_watched_execs(true);
    sent();
    EXPECT_EQ(error_of(store->set("4", Key::text(c.key), input)), changed) << c.key;
    const auto commands = sent();
    // The check and the scratch value go over two connections at once, so their commands interleave.
    const auto built = std::find_if(commands.begin(), commands.end(), [&](const Command& command) {
      return command[0] == "DEL" && command.size() == 2 && command[1].rfind(c.key + ":qx-write-", 0) == 0;
    });
    ASSERT_NE(built, commands.end()) << c.key;
    const std::string scratch = built->at(1);
    const Command checked[] = {{"WATCH", c.key},           {"TYPE", c.key}, c.read, {"MULTI"},
                               {"RENAME", scratch, c.key}, {"EXEC"}};
    auto at = commands.begin();
    for (const auto& command : checked) {
      at = std::find(at, commands.end(), command);
      if (at == commands.end()) {
        ADD_FAILURE() << c.key << ": no " << command[0] << " in its place";
        break;
      }
    }
    EXPECT_EQ(commands.back(), (Command{"DEL", scratch})) << c.key;
    EXPECT_EQ(value_of(c.key), theirs) << c.key;

    server.abort_watched_execs(false);
    EXPECT_EQ(error_of(store->set("4", Key::text(c.key), input)), "<succeeded>") << c.key;
    EXPECT_EQ(value_of(c.key), c.saved) << c.key;
  }
}

TEST_F(ModuleTypes, AVectorSetIsNotReadButCanBeDeletedAndQueriedInTheConsole) {
  sent();
  EXPECT_EQ(error_of(store->get("4", Key::text("vec"))), "Error: Unimplemented vectorset type");
  // Nothing is read after the key's information.
  EXPECT_EQ(sent().back(), (Command{"MEMORY", "USAGE", "vec"}));

  const std::string similar = console("VSIM vec ELE apple WITHSCORES");
  EXPECT_EQ(
      similar.rfind(
          R"({"type":"redisresponse","value":{"response":{"type":"list","value":["apple","1","pear","0.5"]})",
          0),
      0u)
      << similar;
  EXPECT_EQ(console("VCARD vec")
                .rfind(R"({"type":"redisresponse","value":{"response":{"type":"string","value":"2"},)", 0),
            0u);
  EXPECT_EQ(
      console("VINFO vec")
          .rfind(
              R"({"type":"redisresponse","value":{"response":{"type":"list","value":["quant-type","int8","vector-dim","2","size","2"]})",
              0),
      0u);
  EXPECT_EQ(
      console("JSON.GET doc $")
          .rfind(
              R"({"type":"redisresponse","value":{"response":{"type":"string","value":"[{\"a\":[1,2],\"b\":\"x\"}]"})",
              0),
      0u);

  // A read-only console asks the server what each command does: reads pass, writes are refused.
  sent();
  EXPECT_EQ(
      console("VEMB vec apple", true)
          .rfind(R"({"type":"redisresponse","value":{"response":{"type":"list","value":["0.25","-1"]})", 0),
      0u);
  EXPECT_EQ(sent().front(), (Command{"COMMAND", "INFO", "VEMB", "VEMB|vec"}));
  for (const char* line : {"VADD vec VALUES 2 0.1 0.2 fig", "JSON.SET doc $ 1"}) {
    EXPECT_EQ(error_of(store->run_command("4", line, true)),
              "Error: The current connection is 'Read-only' mode")
        << line;
  }

  run(store->remove("4", Key::text("vec")));
  EXPECT_EQ(error_of(store->get("4", Key::text("vec"))), "Key does not exist");
}

// A store on the fake, for the connection's own tests below.
KvDatabasePtr open_fake_store(Runtime& rt, const FakeRespServer& fake, redis::Waits waits = {}) {
  settings::RedisConfig config;
  config.host = "127.0.0.1";
  config.port = fake.port();
  return rt.block_on(open_redis_store(config, waits));
}

// Not a module type, but only a fake can stop reading: a batch the server does not take whole in the
// time-out fails with it (instead of leaving the caller parked on the socket), and the next one connects
// again.
TEST(RedisConnection, AWriteTheServerDoesNotTakeEndsWithTheTimeOut) {
  std::signal(SIGPIPE, SIG_IGN);  // the fake answers "stall" on a connection we have closed by then
  // "stall" holds the fake until the test has its answers: a write that waited for the server to read again
  // would then end only when the gate opens, after at most a minute, and not with the time-out.
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  FakeRespServer fake([gate](const Command& c) -> std::string {
    if (c[0] == "ECHO" && c[1] == "stall") gate.wait_for(std::chrono::seconds(60));
    if (c[0] == "ECHO") return bulk(c[1]);
    return simple("OK");
  });
  Runtime rt{2, 1};
  auto s = open_fake_store(rt, fake);
  EXPECT_EQ(kv_failure(rt, s->run_command("0", "ECHO stall", false)), "Error: timed out");
  // The fake reads nothing while it answers "stall": the value fills the socket's buffers.
  KvInput big{InputValue{GenericValue{std::string(32 << 20, 'v')}}};
  EXPECT_EQ(kv_failure(rt, s->set("0", Key::text("big"), big)), "Error: timed out");
  opened.set_value();
  EXPECT_NE(to_json(rt.block_on(s->run_command("0", "ECHO after", false))).find("\"after\""),
            std::string::npos);
}

// The time-out counts the server's silence: a reply that keeps arriving, in all longer than the time-out, is
// read whole; a server that stops sending in the middle of one still fails with the time-out.
TEST(RedisConnection, AReplyStillArrivingIsWaitedForAndSilenceTimesOut) {
  std::signal(SIGPIPE, SIG_IGN);  // the fake may still be answering on a connection we have closed
  const std::string value(4000, 'v');
  FakeRespServer fake([&](const Command& c) -> std::string {
    if (c[0] == "TYPE") return simple("string");
    if (c[0] == "TTL") return integer(-1);
    if (c[0] == "MEMORY") return integer(4096);
    if (c[0] == "GET") return bulk(c[1] == "silent" ? std::string(2000, 's') : value);
    return simple("OK");
  });
  Runtime rt{2, 1};
  auto s = open_fake_store(rt, fake);
  // 4 KB in pieces of 200 bytes, 100 ms apart: two seconds in all, four times the time-out.
  fake.trickle(200, std::chrono::milliseconds(100));
  const auto got = rt.block_on(s->get("0", Key::text("slow")));
  EXPECT_EQ(std::get<RedisValue::String>(std::get<GenericValue::Redis>(got.value->value).value), value);
  // One pause longer than the time-out in the middle of the reply.
  fake.trickle(1000, std::chrono::milliseconds(1500));
  try {
    rt.block_on(s->get("0", Key::text("silent")));
    ADD_FAILURE() << "no time-out";
  } catch (const KvError& e) {
    EXPECT_STREQ(e.what(), "Error: timed out");
  }
}

// A server builds a large reply whole before its first byte, and takes longer the larger it is: that reply is
// waited for as long as the value's size allows (1 s per 16 MiB beyond the time-out), while a server that
// never answers a small read, or that stops in the middle of a reply, still fails with the time-out.
TEST(RedisConnection, ALargeReplyTheServerIsBuildingIsWaitedFor) {
  std::signal(SIGPIPE, SIG_IGN);           // the fake may still be answering on a connection we have closed
  constexpr std::int64_t kBig = 64 << 20;  // what MEMORY USAGE says of "big": its allowance is 4.5 s
  const std::string value(1 << 20, 'v');
  std::promise<void> opened, second_read;
  std::shared_future<void> gate = opened.get_future().share();
  std::atomic<int> reads{0};
  FakeRespServer fake([&, gate](const Command& c) -> std::string {
    const std::string key = c.size() > 1 ? c[1] : "";
    if (c[0] == "TYPE") return simple("string");
    if (c[0] == "TTL") return integer(-1);
    if (c[0] == "MEMORY") return integer(c[2] == "small" ? 64 : kBig);
    if (c[0] == "COMMAND" && c[1] == "GETKEYS") {
      return c[2] == "ECHO" ? error("ERR The command has no key arguments") : array({bulk(c[3])});
    }
    if ((c[0] == "GET" || c[0] == "BLPOP") && key == "big") {
      if (++reads == 2) second_read.set_value();
      // Building a large value on a busy machine: three times the response time-out before the first byte.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return c[0] == "GET" ? bulk(value) : array({bulk("big"), bulk(value)});
    }
    if (c[0] == "GET" && key == "small") gate.wait_for(std::chrono::seconds(60));  // never answers
    if (c[0] == "GET") return bulk(value);
    if (c[0] == "ECHO") return bulk(key);
    return simple("OK");
  });
  Runtime rt{2, 1};
  auto s = open_fake_store(rt, fake);
  auto string_of = [](const KvOutput& got) {
    return std::get<RedisValue::String>(std::get<GenericValue::Redis>(got.value->value).value);
  };

  // The store's read, the console's read (on the shared connection and on one of its own), and a command
  // sent behind the large read, whose reply comes after it.
  EXPECT_EQ(string_of(rt.block_on(s->get("0", Key::text("big")))), value);
  auto behind = std::async(std::launch::async, [&] {
    second_read.get_future().wait();  // the console's read is being built
    return to_json(rt.block_on(s->run_command("0", "ECHO after", false)));
  });
  EXPECT_NE(to_json(rt.block_on(s->run_command("0", "GET big", false))).find(std::string(100, 'v')),
            std::string::npos);
  EXPECT_NE(behind.get().find("\"after\""), std::string::npos);
  EXPECT_NE(to_json(rt.block_on(s->run_command("0", "BLPOP big 0.01", false))).find(std::string(100, 'v')),
            std::string::npos);

  // A large reply that has begun and then pauses for longer than the time-out fails with it (its pieces come
  // 1.5 s apart, all within its first-byte allowance).
  fake.trickle(value.size() / 2, std::chrono::milliseconds(1500));
  EXPECT_EQ(kv_failure(rt, s->get("0", Key::text("other"))), "Error: timed out");

  // A small read that is never answered fails with the time-out, long before a large one's allowance (on a
  // connection of its own, behind no late pieces of the reply above).
  auto fresh = open_fake_store(rt, fake);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kv_failure(rt, fresh->get("0", Key::text("small"))), "Error: timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  opened.set_value();
}

// How a server answers a read on the shared connection (the store's) and on a console command's own (BLPOP
// with a time-out of 10 ms, whose SELECT is answered at once), each row on both: one that reports a size as
// anything at all (the largest integer, a negative one) and never answers fails once the allowance that size
// earns has gone; one that stops in the middle of a reply fails with the time-out; one that trickles, or
// keeps just under the slowest rate after a first window at full speed, fails at the end of a window; one
// just over that rate, for several windows, is read; one that answers within the allowance is read. The
// time-outs here are short: 500 ms of silence, the largest value 32 MiB (2 s more), windows of 1 s. Each pace
// keeps its side of a limit by a wide margin (pauses a twenty-fifth of the time-out or three times it, rates
// four times the floor), so that a busy machine's late wake-ups do not move a row across it.
TEST(RedisConnection, EachReplyEndsWithinItsAllowanceAPauseOrAWindowAndALateOneIsRead) {
  std::signal(SIGPIPE, SIG_IGN);  // the fake may still be answering on a connection we have closed
  EXPECT_EQ(redis::first_byte_allowance({}, UINT64_MAX), std::chrono::milliseconds(500 + 32'000));

  enum class Answer {
    Never,
    PausedMidway,   // pieces of 1000 bytes, 1500 ms apart
    Trickling,      // a byte every 20 ms: 50 bytes a second
    UnderTheFloor,  // 1500 bytes at once, then 90 bytes every 100 ms: 900 bytes a second
    OverTheFloor,   // 80 bytes every 20 ms of a value of 10,000: 4,000 bytes a second for 2.5 s
    AfterASecond,   // within the allowance of 32 MiB, twice the time-out
  };
  struct Case {
    const char* key;
    std::int64_t size;  // what MEMORY USAGE says of it
    Answer answer;
    const char* outcome;         // of the store's read and of the console's command alike
    const char* more_keys = "";  // the console's command names them after the key
  };
  const char* kRead = "<succeeded>";
  const char* kTimedOut = "Error: timed out";
  const char* kTooSlow = "Error: the reply came slower than 1024 bytes a second for 1 s";
  const Case cases[] = {
      {"largest", INT64_MAX, Answer::Never, kTimedOut},
      {"negative", INT64_MIN, Answer::Never, kTimedOut},
      {"small", 3, Answer::Never, kTimedOut},
      {"paused", 32 << 20, Answer::PausedMidway, kTimedOut},
      {"trickling", 32 << 20, Answer::Trickling, kTooSlow},
      {"under-the-floor", 32 << 20, Answer::UnderTheFloor, kTooSlow},
      {"over-the-floor", 32 << 20, Answer::OverTheFloor, kRead},
      {"late", 32 << 20, Answer::AfterASecond, kRead},
      // A negative size owes nothing, whatever its magnitude.
      {"negative-late", -(32 << 20), Answer::AfterASecond, kTimedOut},
      // The console's keys owe the largest integer together, not what their sum wraps to (1).
      {"summed", INT64_MAX, Answer::AfterASecond, kRead, " largest small"},
  };
  auto row_of = [&](const std::string& key) -> const Case* {
    for (const auto& row : cases) {
      if (key == row.key) return &row;
    }
    return nullptr;
  };
  const std::string value(5000, 'v');
  const std::string long_value(10000, 'w');  // the over-the-floor row's, long enough for several windows
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  FakeRespServer fake([&, gate](const Command& c) -> std::string {
    const std::string key = c.size() > 1 ? c[1] : "";
    if (c[0] == "COMMAND" && c[1] == "GETKEYS") {  // BLPOP's keys: all but the time-out
      std::vector<std::string> keys;
      for (std::size_t i = 3; i + 1 < c.size(); ++i) keys.push_back(bulk(c[i]));
      return array(keys);
    }
    if (c[0] == "TYPE") return simple("string");
    if (c[0] == "TTL") return integer(-1);
    if (c[0] == "MEMORY") return row_of(c[2]) ? integer(row_of(c[2])->size) : nil();
    if (c[0] == "GET" || c[0] == "BLPOP") {
      const Case* row = row_of(key);
      if (row && row->answer == Answer::Never) gate.wait_for(std::chrono::seconds(60));
      if (row && row->answer == Answer::AfterASecond) std::this_thread::sleep_for(std::chrono::seconds(1));
      const std::string& v = row && row->answer == Answer::OverTheFloor ? long_value : value;
      return c[0] == "GET" ? bulk(v) : array({bulk(key), bulk(v)});
    }
    return simple("OK");
  });
  fake.pace([&](const Command& c) -> FakeRespServer::Pace {
    const Case* row = c.size() > 1 && (c[0] == "GET" || c[0] == "BLPOP") ? row_of(c[1]) : nullptr;
    if (row && row->answer == Answer::PausedMidway) return {1000, std::chrono::milliseconds(1500)};
    if (row && row->answer == Answer::Trickling) return {1, std::chrono::milliseconds(20)};
    if (row && row->answer == Answer::UnderTheFloor) return {90, std::chrono::milliseconds(100), 1500};
    if (row && row->answer == Answer::OverTheFloor) return {80, std::chrono::milliseconds(20)};
    return {};
  });
  struct OpenAtEnd {
    std::promise<void>& opened;
    ~OpenAtEnd() { opened.set_value(); }
  } open_at_end{opened};

  redis::Waits waits;
  waits.connect_timeout = std::chrono::seconds(5);
  waits.response_timeout = std::chrono::milliseconds(500);
  waits.largest_owed = 32 << 20;
  waits.slow_window = std::chrono::seconds(1);
  Runtime rt{2, 1};
  // Bounded here, so that a wait without end shows as a failure.
  auto outcome = [&](auto task) -> std::string {
    try {
      rt.block_on(with_timeout(std::move(task), std::chrono::seconds(10)));
      return "<succeeded>";
    } catch (const KvError& e) {
      return e.what();
    } catch (const TimedOut&) {
      return "<no answer in 10 s>";
    }
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.key);
    // A store for each path: a silent read holds its connection.
    auto store = open_fake_store(rt, fake, waits);
    EXPECT_EQ(outcome(store->get("0", Key::text(row.key))), row.outcome) << "the store's read";
    auto console = open_fake_store(rt, fake, waits);
    const std::string line = std::string("BLPOP ") + row.key + row.more_keys + " 0.01";
    EXPECT_EQ(outcome(console->run_command("0", line, false)), row.outcome) << "a console command";
  }
  // The trickle held the shared connection, so it ended with it: the next read connects again and is answered
  // instead of waiting behind the rest of the trickle.
  auto store = open_fake_store(rt, fake, waits);
  EXPECT_EQ(outcome(store->get("0", Key::text("trickling"))), row_of("trickling")->outcome);
  EXPECT_EQ(outcome(store->get("0", Key::text("other"))), kRead);
}

}  // namespace
}  // namespace qx::kv
