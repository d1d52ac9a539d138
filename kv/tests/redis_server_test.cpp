// Against the real Redis server of testing/servers.sh.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "json/writer.h"
#include "kv/connect_kv_store.h"
#include "kv/json_forms.h"
#include "kv/redis/connection.h"
#include "kv/redis/console_view.h"
#include "kv/redis/redis_store.h"
#include "kv/redis/value_digest.h"
#include "kv/testing/resp_relay.h"
#include "net/tcp.h"
#include "support/runtime.h"

namespace qx::kv {

// Values in their JSON form in failure messages.
void PrintTo(const RedisValue& value, std::ostream* out) {
  *out << to_json(value);
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) throw std::runtime_error(std::string("not set: ") + name);
  return v;
}

std::string file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

RedisValue string_value(std::string text) {
  RedisValue v;
  v.value.emplace<RedisValue::String>(std::move(text));
  return v;
}

settings::RedisConfig plain() {
  settings::RedisConfig c;
  c.host = env("QX_REDIS_HOST");
  c.port = static_cast<std::uint16_t>(std::stoi(env("QX_REDIS_PORT")));
  return c;
}

class RedisServer : public ::testing::Test {
 protected:
  Runtime rt{2, 1};

  KvDatabasePtr open(settings::RedisConfig c = plain()) {
    return rt.block_on(open_redis_store(std::move(c)));
  }

  RunCommandResult run(const KvDatabasePtr& s, std::string ns, std::string line, bool readonly = false) {
    return rt.block_on(s->run_command(std::move(ns), std::move(line), readonly));
  }
  // The reply as the page shows it once the raw reply is asked for: its number replaced by the text.
  std::string shown(const KvDatabasePtr& s, std::string ns, std::string line, bool readonly = false) {
    RunCommandResult result = run(s, std::move(ns), std::move(line), readonly);
    std::string json = run_command_json(RunCommandResult(result));
    auto* redis = std::get_if<RedisCommandResult>(&result.value);
    if (!redis) return json;
    const std::string number = R"("reply":)" + std::to_string(redis->reply) + "}";
    const auto at = json.rfind(number);
    if (at == std::string::npos) return json + " lacks " + number;
    return json.replace(at, number.size() - 1,
                        R"("debug":)" + json::string_literal(raw_text(s, redis->reply)));
  }
  std::string raw_text(const KvDatabasePtr& s, std::uint64_t reply) {
    const ByteBuffer bytes = rt.block_on(s->raw_reply(reply));
    return std::string(bytes.begin(), bytes.end());
  }
  template <class F>
  std::string error_of(F f) {
    try {
      f();
    } catch (const KvError& e) {
      return e.what();
    }
    return "no error";
  }
  std::string get_json(const KvDatabasePtr& s, std::string ns, Key key) {
    return to_json(rt.block_on(s->get(std::move(ns), std::move(key))));
  }
};

TEST_F(RedisServer, ReadsEveryTypeWithItsInformation) {
  auto s = open();
  run(s, "2", "FLUSHDB");
  for (const char* line : {"SET s héllo", "EXPIRE s 100", "RPUSH l b a b", "SADD set x", "ZADD z 2.5 m 1 n",
                           "HSET h f v", "XADD st 1-1 a 1 a 2 b 3", "SET bin \xff"}) {
    run(s, "2", line);
  }
  rt.block_on(s->set("2", Key::hex("0xff00"), KvInput{InputValue{GenericValue{std::string("byte key")}}}));

  auto string = rt.block_on(s->get("2", Key::text("s")));
  EXPECT_EQ(std::get<RedisValue>(string.value->value), string_value("héllo"));
  ASSERT_TRUE(string.redis->ttl);
  EXPECT_GT(*string.redis->ttl, 90);
  EXPECT_GT(string.redis->memory_usage, 0u);

  EXPECT_EQ(
      get_json(s, "2", Key::text("l")),
      R"j({"value":{"type":"redis","value":{"type":"list","value":["b","a","b"]}},"cloudflare":null,)j"
      R"j("redis":{"ttl":null,"type":"list","memory_usage":)j" +
          std::to_string(rt.block_on(s->get("2", Key::text("l"))).redis->memory_usage) + R"j(,"digest":")j" +
          redis::value_digest(from_json_text<RedisValue>(R"j({"type":"list","value":["b","a","b"]})j")) +
          R"j("},"s3":null})j");
  auto z = std::get<RedisValue>(rt.block_on(s->get("2", Key::text("z"))).value->value);
  EXPECT_EQ(z, (RedisValue{std::vector<RedisZsetEntry>{{"n", "1"}, {"m", "2.5"}}}));
  auto h = std::get<RedisValue>(rt.block_on(s->get("2", Key::text("h"))).value->value);
  EXPECT_EQ(h, (RedisValue{std::vector<RedisEntry>{{"f", "v"}}}));
  // Every stream field in reply order, the repeated name too.
  auto st = std::get<RedisValue>(rt.block_on(s->get("2", Key::text("st"))).value->value);
  EXPECT_EQ(st, (RedisValue{std::vector<RedisStream>{{"1-1", {{"a", "1"}, {"a", "2"}, {"b", "3"}}}}}));

  auto page = rt.block_on(s->keys("2", std::nullopt, 100, std::string("\xff*")));
  EXPECT_EQ(page.keys, std::vector<Key>{Key::hex("0xff00")});
  auto bytes = rt.block_on(s->get("2", Key::hex("0xFF00")));
  EXPECT_EQ(std::get<RedisValue>(bytes.value->value), string_value("byte key"));

  EXPECT_EQ(error_of([&] { rt.block_on(s->get("2", Key::text("bin"))); }),
            "Error: Cannot convert from UTF-8: invalid byte sequence");
  EXPECT_EQ(error_of([&] { rt.block_on(s->get("2", Key::text("missing"))); }), "Key does not exist");
  EXPECT_EQ(
      error_of([&] { rt.block_on(s->get("2", Key::hex("0xf"))); }),
      "Error: Data type mismatch, expected 'Hex Bytes' but received 'Invalid Hex String', NOTE: this error "
      "should not occur.");
  EXPECT_EQ(error_of([&] { rt.block_on(s->get_content("2", Key::text("s"))); }),
            "Error: 'get_content' is not supported by this database, NOTE: this error should not occur.");
  EXPECT_EQ(error_of([&] { rt.block_on(s->keys("2", Cursor{std::string("x")}, 100, std::nullopt)); }),
            "Error: 'Cursor' should be a 'Number', NOTE: this error should not occur.");
  EXPECT_EQ(error_of([&] { rt.block_on(s->get("99", Key::text("s"))); }),
            "Error: Pipeline failure: [(Index 0, error: ERR: DB index is out of range)]");

  rt.block_on(s->remove("2", Key::hex("0xff00")));
  rt.block_on(s->remove("2", Key::text("never there")));
  EXPECT_EQ(rt.block_on(s->keys("2", std::nullopt, 100, std::string("\xff*"))).keys.size(), 0u);
  auto spaces = rt.block_on(s->namespaces());
  ASSERT_EQ(spaces.size(), 16u);
  EXPECT_EQ(spaces[15].id, "15");
}

// Large values are read whole: the time-out counts the server's silence, not the reply's travel.
TEST_F(RedisServer, AHashOfAHundredThousandFieldsAndAMebibyteStringAreReadWhole) {
  auto s = open();
  run(s, "5", "FLUSHDB");
  // In steps of 10,000 fields: each script must answer within the time-out on a busy machine.
  for (int from = 1; from <= 100000; from += 10000)
    run(s, "5",
        "EVAL \"for i = " + std::to_string(from) + ", " + std::to_string(from + 9999) +
            " do redis.call('HSET', KEYS[1], 'field:' .. i, 'value ' .. i) end\" 1 big");
  run(s, "5", "EVAL \"redis.call('SET', KEYS[1], string.rep('x', 1048576))\" 1 mib");
  const auto big = rt.block_on(s->get("5", Key::text("big")));
  const auto& hash = std::get<RedisValue::Hash>(std::get<RedisValue>(big.value->value).value);
  ASSERT_EQ(hash.size(), 100000u);
  std::set<std::string> fields;
  for (const auto& e : hash) fields.insert(e.key);
  EXPECT_EQ(fields.size(), 100000u);
  EXPECT_TRUE(fields.count("field:100000"));
  const auto mib = rt.block_on(s->get("5", Key::text("mib")));
  EXPECT_EQ(std::get<RedisValue>(mib.value->value), string_value(std::string(1 << 20, 'x')));
  run(s, "5", "FLUSHDB");
}

TEST_F(RedisServer, SetWritesEachTypeInOneTransactionAndRefusesEmptyCollections) {
  auto s = open();
  run(s, "3", "FLUSHDB");
  const std::string forms[] = {
      R"j({"type":"redis","value":{"type":"list","value":["a","b"]}})j",
      R"j({"type":"redis","value":{"type":"set","value":["x"]}})j",
      R"j({"type":"redis","value":{"type":"zset","value":[{"key":"m","score":"1.5"}]}})j",
      R"j({"type":"redis","value":{"type":"hash","value":[{"key":"f","value":"v"}]}})j",
      R"j({"type":"redis","value":{"type":"stream","value":[{"id":"5-1","fields":[{"key":"a","value":"1"},{"key":"a","value":"2"}]}]}})j",
      R"j({"type":"redis","value":{"type":"string","value":"t"}})j",
  };
  for (const auto& form : forms) {
    auto value = from_json_text<GenericValue>(form);
    KvInput input{InputValue{value}, std::nullopt, RedisData{60, "", 0}, std::nullopt};
    rt.block_on(s->set("3", Key::text("k"), input));
    auto back = rt.block_on(s->get("3", Key::text("k")));
    EXPECT_EQ(*back.value, value) << form;
    EXPECT_TRUE(back.redis->ttl && *back.redis->ttl > 50) << form;
  }
  KvInput empty{InputValue{GenericValue{RedisValue{std::vector<RedisEntry>{}}}}};
  EXPECT_EQ(error_of([&] { rt.block_on(s->set("3", Key::text("k"), empty)); }),
            "Error: An empty collection cannot be stored: Redis would delete the key");
  EXPECT_TRUE(rt.block_on(s->get("3", Key::text("k"))).value);  // the key is still there

  // Values the server refuses inside the transaction fail the set and leave the stored value as it was.
  const std::pair<const char*, const char*> refused[] = {
      {R"j({"type":"redis","value":{"type":"zset","value":[{"key":"m","score":"1"},{"key":"n","score":"high"}]}})j",
       "Error: ERR: value is not a valid float"},
      {R"j({"type":"redis","value":{"type":"stream","value":[{"id":"5-1","fields":[{"key":"a","value":"1"}]},{"id":"4-1","fields":[{"key":"a","value":"2"}]}]}})j",
       "Error: ERR: The ID specified in XADD is equal or smaller than the target stream top item"},
      // The test server has no JSON module: said so, not as the transaction's failures around a scratch key.
      {R"j({"type":"redis","value":{"type":"json","value":"{\"a\":1}"}})j",
       "Error: The Redis server has no JSON module: it does not know JSON.SET."},
  };
  for (const auto& [form, text] : refused) {
    KvInput input{InputValue{from_json_text<GenericValue>(form)}};
    EXPECT_EQ(error_of([&] { rt.block_on(s->set("3", Key::text("k"), input)); }), text);
    EXPECT_EQ(std::get<RedisValue>(rt.block_on(s->get("3", Key::text("k"))).value->value), string_value("t"));
  }
  // Nothing but the key is left behind, and a value set without a time to live keeps none.
  EXPECT_EQ(rt.block_on(s->keys("3", std::nullopt, 100, std::nullopt)).keys,
            std::vector<Key>{Key::text("k")});
  rt.block_on(s->set("3", Key::text("k"), KvInput{InputValue{from_json_text<GenericValue>(forms[0])}}));
  EXPECT_EQ(rt.block_on(s->get("3", Key::text("k"))).redis->ttl, std::nullopt);
}

const char* const kChangedElsewhere =
    "Error: The key was changed by another client after it was opened, so nothing was saved: saving would "
    "have overwritten that change. Reload the key to see its current value, then make your edits again.";

// A save carries the value the page opened: what another client changed since is never written over. The
// save is refused and the other client's value stands; opened again, the same edit is saved (a set's members
// and a hash's fields compared in any order).
TEST_F(RedisServer, ASaveOverAChangeMadeElsewhereIsRefusedAndTheChangeStands) {
  auto s = open();
  auto other = open();
  run(s, "10", "FLUSHDB");
  struct Case {
    const char* key;
    const char* create;
    const char* change;  // by the other client, after the page opened the key
    const char* edited;  // the page's value
  };
  const Case cases[] = {
      {"l", "RPUSH l a b c", "RPUSH l d", R"j({"type":"list","value":["a","b","cX"]})j"},
      {"h", "HSET h f v g w", "HSET h n new",
       R"j({"type":"hash","value":[{"key":"f","value":"v2"},{"key":"g","value":"w"}]})j"},
      {"s", "SET s one", "SET s two", R"j({"type":"string","value":"mine"})j"},
      {"set", "SADD set x y", "SADD set z", R"j({"type":"set","value":["x","y","q"]})j"},
      {"z", "ZADD z 1 m", "ZADD z 2 n", R"j({"type":"zset","value":[{"key":"m","score":"5"}]})j"},
      {"st", "XADD st 1-1 a 1", "XADD st 2-1 b 2",
       R"j({"type":"stream","value":[{"id":"1-1","fields":[{"key":"a","value":"9"}]}]})j"},
      // A reply read in many pieces, a field's name in one and its value in the next.
      {"big", R"(EVAL "for i = 1, 50000 do redis.call('HSET', KEYS[1], 'f' .. i, 'v' .. i) end" 1 big)",
       "HSET big f49999 changed", R"j({"type":"hash","value":[{"key":"f","value":"v"}]})j"},
      // Changed and changed back is no change.
      {"back", "RPUSH back a", "RPUSH back b", R"j({"type":"list","value":["c"]})j"},
  };
  auto value_of = [&](const KvDatabasePtr& store, const char* key) {
    return std::get<RedisValue>(rt.block_on(store->get("10", Key::text(key))).value->value);
  };
  // What the page hands back of the value it opened.
  auto opened_of = [&](const char* key) { return rt.block_on(s->get("10", Key::text(key))).redis->digest; };
  for (const auto& c : cases) {
    run(s, "10", c.create);
    const auto opened = opened_of(c.key);
    run(other, "10", c.change);
    if (std::string(c.key) == "back") run(other, "10", "RPOP back");
    const RedisValue theirs = value_of(other, c.key);
    const auto edited = from_json_text<RedisValue>(c.edited);
    KvInput input{InputValue{GenericValue{edited}}};
    input.opened = opened;
    if (std::string(c.key) == "back") {
      rt.block_on(s->set("10", Key::text(c.key), input));
      EXPECT_EQ(value_of(s, c.key), edited);
      continue;
    }
    EXPECT_EQ(error_of([&] { rt.block_on(s->set("10", Key::text(c.key), input)); }), kChangedElsewhere)
        << c.key;
    EXPECT_EQ(value_of(s, c.key), theirs) << c.key;

    // Reloaded: the digest does not depend on the order the server gives members and fields in.
    RedisValue reordered = theirs;
    if (auto* set = std::get_if<RedisValue::Set>(&reordered.value)) std::reverse(set->begin(), set->end());
    if (auto* hash = std::get_if<RedisValue::Hash>(&reordered.value))
      std::reverse(hash->begin(), hash->end());
    input.opened = redis::value_digest(reordered);
    rt.block_on(s->set("10", Key::text(c.key), input));
    auto saved = value_of(s, c.key);
    if (auto* set = std::get_if<RedisValue::Set>(&saved.value)) std::sort(set->begin(), set->end());
    auto want = edited;
    if (auto* set = std::get_if<RedisValue::Set>(&want.value)) std::sort(set->begin(), set->end());
    EXPECT_EQ(saved, want) << c.key;
  }

  // A key deleted elsewhere is not made again; nor is one given another type.
  run(s, "10", "RPUSH gone a");
  KvInput input{InputValue{GenericValue{from_json_text<RedisValue>(cases[0].edited)}}};
  input.opened = opened_of("gone");
  run(other, "10", "DEL gone");
  EXPECT_EQ(error_of([&] { rt.block_on(s->set("10", Key::text("gone"), input)); }), kChangedElsewhere);
  EXPECT_EQ(error_of([&] { value_of(s, "gone"); }), "Key does not exist");
  run(other, "10", "SET gone a");
  EXPECT_EQ(error_of([&] { rt.block_on(s->set("10", Key::text("gone"), input)); }), kChangedElsewhere);
  EXPECT_EQ(value_of(s, "gone"), string_value("a"));

  // A value written as plain text checks the same.
  run(s, "10", "SET plain one");
  KvInput text{InputValue{GenericValue{std::string("mine")}}};
  text.opened = opened_of("plain");
  run(other, "10", "APPEND plain +");
  EXPECT_EQ(error_of([&] { rt.block_on(s->set("10", Key::text("plain"), text)); }), kChangedElsewhere);
  EXPECT_EQ(value_of(s, "plain"), string_value("one+"));

  // No scratch key is left behind.
  auto keys = rt.block_on(s->keys("10", std::nullopt, 100, std::nullopt)).keys;
  EXPECT_EQ(keys.size(), std::size(cases) + 2);
  for (const auto& k : keys) EXPECT_EQ(k.str().find("qx-write"), std::string::npos) << k.str();
  run(s, "10", "FLUSHDB");
}

// A change another client makes between the check's read and EXEC (run here by a relay in that moment) is
// caught by WATCH: the server aborts the EXEC, the save is refused and the change stands.
TEST_F(RedisServer, AChangeMadeRightBeforeTheCheckedWriteIsCaughtByWatch) {
  testing::RespRelay relay(env("QX_REDIS_HOST"), static_cast<std::uint16_t>(std::stoi(env("QX_REDIS_PORT"))));
  settings::RedisConfig through = plain();
  through.host = "127.0.0.1";
  through.port = relay.port();
  auto s = open(through);
  run(s, "15", "DEL race");
  run(s, "15", "RPUSH race a b c");
  const auto mine = from_json_text<RedisValue>(R"j({"type":"list","value":["a","b","cX"]})j");
  KvInput input{InputValue{GenericValue{mine}}};
  input.opened = rt.block_on(s->get("15", Key::text("race"))).redis->digest;
  relay.before_next_transaction({{"SELECT", "15"}, {"RPUSH", "race", "d"}});
  EXPECT_EQ(error_of([&] { rt.block_on(s->set("15", Key::text("race"), input)); }), kChangedElsewhere);
  EXPECT_TRUE(relay.ran());
  EXPECT_EQ(std::get<RedisValue>(rt.block_on(s->get("15", Key::text("race"))).value->value),
            from_json_text<RedisValue>(R"j({"type":"list","value":["a","b","c","d"]})j"));
  // The scratch key went with the refusal.
  EXPECT_EQ(rt.block_on(s->keys("15", std::nullopt, 100, std::string("race*"))).keys,
            std::vector<Key>{Key::text("race")});
  run(s, "15", "DEL race");
}

TEST_F(RedisServer, KeysArePagedByCursorUntilTheServerSaysZero) {
  auto s = open();
  run(s, "4", "FLUSHDB");
  run(s, "4", "DEBUG POPULATE 250 key");
  std::set<std::string> seen;
  std::optional<Cursor> cursor;
  int pages = 0;
  do {
    auto page = rt.block_on(s->keys("4", cursor, 100, std::nullopt));
    for (const auto& k : page.keys) seen.insert(k.str());
    cursor = page.cursor;
    ++pages;
  } while (cursor);
  EXPECT_EQ(seen.size(), 250u);
  EXPECT_GE(pages, 2);
}

// Each page sends the SCAN step after it at once; a later request for that step takes its reply, unless a
// write through the store came between or the step is over two seconds old.
TEST_F(RedisServer, AStepReadAheadNeverShowsAKeyDeletedBeforeItWasAskedFor) {
  auto s = open();
  run(s, "13", "FLUSHDB");
  run(s, "13", "DEBUG POPULATE 300 key");
  auto keys = [&](const KvDatabasePtr& store, std::optional<Cursor> cursor) {
    return rt.block_on(store->keys("13", cursor, 100, std::nullopt));
  };
  const auto first = keys(s, std::nullopt);
  ASSERT_TRUE(first.cursor);
  const auto second = keys(s, first.cursor);
  ASSERT_GE(second.keys.size(), 2u);
  auto listed = [&](const Key& key) {
    const auto page = keys(s, first.cursor);
    return std::find(page.keys.begin(), page.keys.end(), key) != page.keys.end();
  };

  // Through the store itself: the step read ahead is dropped.
  keys(s, std::nullopt);
  rt.block_on(s->remove("13", second.keys[0]));
  EXPECT_FALSE(listed(second.keys[0]));

  // Through another client: the step is scanned again once it is stale.
  auto other = open();
  keys(s, std::nullopt);
  rt.block_on(other->remove("13", second.keys[1]));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_FALSE(listed(second.keys[1]));

  // A store closed while its step is on the way: the step ends without it.
  auto closing = open();
  keys(closing, std::nullopt);
  closing.reset();
  EXPECT_EQ(keys(s, std::nullopt).keys.size(), first.keys.size());
}

// The step read ahead hands its page over without a task: the page keys() gives for that cursor, once; a
// cursor not read ahead is refused with the answer untouched; a store closed while a page is on its way
// still answers (with the page, or with nothing for the caller to ask keys() again).
TEST_F(RedisServer, APageOnItsWayIsHandedOverOnceAndAlwaysAnswered) {
  auto s = open();
  run(s, "14", "FLUSHDB");
  run(s, "14", "DEBUG POPULATE 300 key");
  const auto executor = rt.executor();
  auto on_their_way = [&](const KvDatabasePtr& store, const std::optional<Cursor>& cursor) {
    auto got = std::make_shared<std::promise<std::optional<KeysPage>>>();
    KvDatabase::KeysAnswer answer = [got](std::optional<KeysPage> page) { got->set_value(std::move(page)); };
    const bool taken = store->keys_on_their_way("14", cursor, 100, std::nullopt, executor, answer);
    return std::make_pair(taken, got->get_future());
  };
  const auto first = rt.block_on(s->keys("14", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(first.cursor);
  auto [taken, page] = on_their_way(s, first.cursor);
  ASSERT_TRUE(taken);
  ASSERT_EQ(page.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto handed = page.get();
  ASSERT_TRUE(handed);
  EXPECT_EQ(*handed, rt.block_on(s->keys("14", first.cursor, 100, std::nullopt)));
  // Taken already, and a cursor nobody read ahead.
  EXPECT_FALSE(on_their_way(s, first.cursor).first);
  EXPECT_FALSE(on_their_way(s, Cursor{std::uint64_t{12345}}).first);

  auto closing = open();
  rt.block_on(closing->keys("14", std::nullopt, 100, std::nullopt));
  auto [closing_taken, closing_page] = on_their_way(closing, first.cursor);
  ASSERT_TRUE(closing_taken);
  closing.reset();
  EXPECT_EQ(closing_page.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(RedisServer, ConcurrentReadsOnOtherDatabasesEachGetTheirOwnReply) {
  auto s = open();
  for (int db = 0; db < 5; ++db) run(s, std::to_string(db + 5), "SET k db" + std::to_string(db + 5));
  std::vector<std::future<std::string>> got;
  for (int i = 0; i < 50; ++i) {
    got.push_back(std::async(std::launch::async, [&, i] {
      auto out = rt.block_on(s->get(std::to_string(i % 5 + 5), Key::text("k")));
      return std::get<RedisValue::String>(std::get<RedisValue>(out.value->value).value);
    }));
  }
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(got[static_cast<std::size_t>(i)].get(), "db" + std::to_string(i % 5 + 5));
}

TEST_F(RedisServer, ConsoleViewsAndRefusals) {
  auto s = open();
  run(s, "6", "FLUSHDB");
  const std::pair<std::string, std::string> cases[] = {
      {"SET a 1", R"j({"type":"done"})j"},
      {"SET a 2 NX",
       R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"(NIL)"},"debug":"Nil"}})j"},
      {"INCR a",
       R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"2"},"debug":"Int(2)"}})j"},
      {"ECHO select",
       R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"select"},"debug":"String(\"select\")"}})j"},
      {"LRANGE none 0 -1",
       R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"(EMPTY ARRAY)"},"debug":"List([])"}})j"},
  };
  for (const auto& [line, json] : cases) EXPECT_EQ(shown(s, "6", line), json) << line;
  EXPECT_EQ(error_of([&] { run(s, "6", "MGET a missing"); }).rfind("Error: ERROR: Invalid subtype: \n", 0),
            0u);
  EXPECT_EQ(error_of([&] { run(s, "6", "sElEcT 1"); }),
            "Error: The 'SELECT' command has been disabled, please select directly from the database list.");
  EXPECT_EQ(error_of([&] { run(s, "6", "  "); }), "Empty Command");
  EXPECT_EQ(error_of([&] { run(s, "6", "GET 'a"); }), "Command parse error");
  EXPECT_EQ(error_of([&] {
              run(s, "6", "NOSUCHCOMMAND");
            }).rfind("Error: Pipeline failure: [(Index 1, error: ERR: unknown command", 0),
            0u);
  EXPECT_EQ(error_of([&] { run(s, "6", "JSON.GET doc $"); }),
            "Error: The Redis server has no JSON module: it does not know JSON.GET.");
  // Read-only: only what the server's command table marks as a pure read runs.
  for (const char* line : {"SET a 3", "CONFIG SET maxmemory 0", "FLUSHALL", "PUBLISH c m", "NOSUCH x",
                           "EVAL 'return 1' 0", "CONFIG GET maxmemory"}) {
    EXPECT_EQ(error_of([&] { run(s, "6", line, true); }), "Error: The current connection is 'Read-only' mode")
        << line;
  }
  EXPECT_EQ(
      shown(s, "6", "GET a", true),
      R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"2"},"debug":"String(\"2\")"}})j");
  EXPECT_NE(shown(s, "6", "EVAL_RO 'return 7' 0", true).find("Int(7)"), std::string::npos);
  // Commands that change the connection run on one of their own: the shared one stays usable.
  EXPECT_EQ(shown(s, "6", "MULTI"), R"j({"type":"done"})j");
  EXPECT_EQ(
      shown(s, "6", "GET a"),
      R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"2"},"debug":"String(\"2\")"}})j");
  EXPECT_NE(shown(s, "6", "BLPOP nothing 0.1").find(R"j("debug":"Nil")j"), std::string::npos);
  EXPECT_NE(shown(s, "6", "SUBSCRIBE ch").find("subscribe"), std::string::npos);
  EXPECT_EQ(
      shown(s, "6", "CLIENT GETNAME"),
      R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"Quarnetix"},"debug":"String(\"Quarnetix\")"}})j");
}

// A blocking console command waits for its own time-out, in the unit the server reads it in, not the usual
// 500 ms: an element pushed meanwhile is returned to it, and none is lost, popped into a connection the
// console has given up on.
TEST_F(RedisServer, ABlockingConsoleCommandWaitsForItsOwnTimeOut) {
  using namespace std::chrono_literals;
  using std::chrono::milliseconds;
  auto s = open();
  auto other = open();
  run(s, "12", "FLUSHDB");
  run(s, "12", "XADD st 1-1 f v");
  auto timed = [&](const std::string& line) {
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    try {
      out = shown(s, "12", line);
    } catch (const KvError& e) {
      out = e.what();
    }
    return std::pair{out, std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start)};
  };
  auto pushed_after = [&](milliseconds delay, std::string list, std::string element) {
    return std::async(std::launch::async, [&, delay, list, element] {
      std::this_thread::sleep_for(delay);
      run(other, "12", "RPUSH " + list + " " + element);
    });
  };

  // Nothing comes: the server answers at the time-out.
  const std::tuple<const char*, milliseconds, const char*> waits[] = {
      {"BLPOP q 2", 2000ms, R"j("debug":"Nil")j"},
      {"BZPOPMIN z 0.75", 750ms, R"j("debug":"Nil")j"},
      {"BLMOVE q r LEFT RIGHT 1.5", 1500ms, R"j("debug":"Nil")j"},
      {"XREAD BLOCK 1000 STREAMS st $", 1000ms, R"j("debug":"Nil")j"},
      {"WAIT 1 700", 700ms, R"j("debug":"Int(0)")j"},  // no replica to acknowledge
  };
  for (const auto& [line, wait, answer] : waits) {
    const auto [out, took] = timed(line);
    EXPECT_NE(out.find(answer), std::string::npos) << line << ": " << out;
    EXPECT_GE(took, wait - 50ms) << line;
    EXPECT_LT(took, wait + 5s) << line;
  }

  // An element pushed a second into a wait of 5 s is returned.
  auto push = pushed_after(1s, "q", "soon");
  const auto [out, took] = timed("BLPOP q 5");
  push.get();
  EXPECT_NE(out.find(R"j("soon")j"), std::string::npos) << out;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 4s);

  // An element pushed about as a wait of 1 s ends is either returned to it or still in its list. The push's
  // clock starts a little before the wait's, so an element returned can come a few ms short of 900: the bound
  // only holds that the wait outlived the usual 500 ms.
  for (int i = 0; i < 3; ++i) {
    const std::string list = "late" + std::to_string(i);
    auto late = pushed_after(milliseconds(900 + 100 * i), list, "e");
    const auto [got, spent] = timed("BLPOP " + list + " 1");
    late.get();
    EXPECT_GE(spent, 800ms) << list << ": " << got;
    const std::string left = shown(s, "12", "LRANGE " + list + " 0 -1");
    EXPECT_NE((got + left).find(R"j("e")j"), std::string::npos) << list << ": " << got << " " << left;
  }

  // WAIT with no replica asked for answers at once, though its time-out is for ever.
  EXPECT_NE(timed("WAIT 0 0").first.find(R"j("debug":"Int(0)")j"), std::string::npos);
}

TEST_F(RedisServer, ATimedOutReplyIsDroppedAndAKilledConnectionIsMadeAgain) {
  auto c = plain();
  c.username = env("QX_REDIS_ACL_USER");
  c.password = env("QX_REDIS_ACL_PASSWORD");
  auto s = open(c);
  EXPECT_EQ(error_of([&] { run(s, "0", "DEBUG SLEEP 1"); }), "Error: timed out");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(
      shown(s, "0", "ECHO after"),
      R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"after"},"debug":"String(\"after\")"}})j");

  auto other = open();
  run(other, "0", "CLIENT KILL USER qx");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The next command connects again, with the user and the name.
  EXPECT_NE(shown(s, "0", "ACL WHOAMI").find(R"j("value":"qx")j"), std::string::npos);
  EXPECT_NE(shown(s, "0", "CLIENT GETNAME").find("Quarnetix"), std::string::npos);

  c.password = "wrong";
  EXPECT_EQ(error_of([&] { open(c); }),
            "Error: WRONGPASS: invalid username-password pair or user is disabled.");
  auto refused = plain();
  refused.port = 1;
  EXPECT_EQ(error_of([&] { open(refused); }), "Error: Connection refused");
}

TEST_F(RedisServer, BatchesSentWhileALateReplyIsDueGetTheirOwnReplies) {
  auto s = open();
  EXPECT_EQ(error_of([&] { run(s, "0", "DEBUG SLEEP 0.7"); }), "Error: timed out");
  // Written before the late reply comes: each must skip it and get its own, within its own 500 ms.
  std::vector<std::future<std::string>> echoes;
  for (int i = 0; i < 4; ++i) {
    echoes.push_back(
        std::async(std::launch::async, [&, i] { return shown(s, "0", "ECHO e" + std::to_string(i)); }));
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(echoes[static_cast<std::size_t>(i)].get().find("\"e" + std::to_string(i) + "\""),
              std::string::npos);
  }
  EXPECT_EQ(error_of([&] { run(s, "0", "DEBUG SLEEP 0.6"); }), "Error: timed out");
  EXPECT_EQ(error_of([&] { run(s, "0", "DEBUG SLEEP 0.6"); }), "Error: timed out");
  EXPECT_NE(shown(s, "0", "ECHO last").find("\"last\""), std::string::npos);
}

TEST_F(RedisServer, TlsVerifiedInsecureAndWithAClientCertificate) {
  const std::string dir = env("QX_REDIS_TLS_DIR");
  auto c = plain();
  c.port = static_cast<std::uint16_t>(std::stoi(env("QX_REDIS_TLS_PORT")));
  c.tls.enabled = true;
  EXPECT_NE(error_of([&] { open(c); }), "no error");  // our CA is not a system root
  c.tls.config.ca = file(dir + "/ca.crt");
  EXPECT_EQ(
      shown(open(c), "0", "PING"),
      R"j({"type":"redisresponse","value":{"response":{"type":"string","value":"PONG"},"debug":"String(\"PONG\")"}})j");
  auto named = c;
  named.host = "localhost";
  EXPECT_NO_THROW(open(named));
  auto insecure = c;
  insecure.tls.config.ca.reset();
  insecure.tls.insecure = true;
  EXPECT_NO_THROW(open(insecure));
  auto client = c;
  client.tls.config.cert = file(dir + "/client.crt");
  EXPECT_EQ(error_of([&] { open(client); }),
            "Error: TLS certificate and key must be provided at the same time");
  client.tls.config.key = file(dir + "/client.key");
  EXPECT_NO_THROW(open(client));
}

TEST_F(RedisServer, Resp3KindsFromTheServerAreReadAndShown) {
  auto kinds = [&]() -> asio::awaitable<std::vector<redis::RespValue>> {
    const std::string host = env("QX_REDIS_HOST");
    const auto port = static_cast<std::uint16_t>(std::stoi(env("QX_REDIS_PORT")));
    auto connecting = net::tcp_connect(host, port);
    auto stream = co_await std::move(connecting);
    redis::RespReader reader;
    std::string batch = redis::encode_command({"HELLO", "3"});
    for (const char* kind : {"string", "integer", "double", "bignum", "null", "array", "set", "map", "attrib",
                             "push", "verbatim", "true", "false"}) {
      batch += redis::encode_command({"DEBUG", "PROTOCOL", kind});
    }
    redis::Waits waits;
    waits.response_timeout = std::chrono::seconds(5);
    auto exchanging = redis::exchange_once(*stream, reader, batch, 14, waits);
    co_return co_await std::move(exchanging);
  };
  auto replies = rt.block_on(kinds());
  using RK = redis::RespValue::Kind;
  // HELLO's map, then the kinds (the push comes unasked and is skipped; its command answers after it).
  ASSERT_EQ(replies.size(), 14u);
  EXPECT_EQ(replies[0].kind, RK::Map);
  const RK want[] = {RK::Bulk, RK::Integer,   RK::Double, RK::BigNumber, RK::Nil,     RK::Array,  RK::Set,
                     RK::Map,  RK::Attribute, RK::Bulk,   RK::Verbatim,  RK::Boolean, RK::Boolean};
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(replies[i + 1].kind, want[i]) << i;
  auto view = [](const redis::RespValue& v) { return to_json(redis::response_view(redis::to_raw_value(v))); };
  EXPECT_EQ(view(replies[3]), R"j({"type":"string","value":"3.141"})j");
  EXPECT_EQ(view(replies[4]), R"j({"type":"string","value":"1234567999999999999999999999999999999"})j");
  EXPECT_EQ(view(replies[11]), R"j({"type":"list","value":["txt","This is a verbatim\nstring"]})j");
  EXPECT_EQ(redis::raw_value_debug_text(redis::to_raw_value(replies[9])).rfind("Attribute(\n    data: ", 0),
            0u);
}

}  // namespace
}  // namespace qx::kv
