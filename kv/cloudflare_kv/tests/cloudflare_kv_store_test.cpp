// The Workers KV store against a fake of the REST API written from its rules: the exact requests (paths,
// query, bodies, token), the paging of namespaces, the reading of replies and the texts of refused calls.
#include "kv/cloudflare_kv/cloudflare_kv_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engines/testing/fake_server.h"
#include "kv/testing/store_calls.h"
#include "testing/temp_folder.h"

namespace qx::kv {
namespace {

using engines::testing::FakeEngine;
using engines::testing::SeenRequest;

const std::string kBase = "/client/v4/accounts/acc/storage/kv/namespaces";
const std::string kToken = "tok-secret";

// A listing page with count entries numbered from `from`: (200, 50) gives id200 to id249. A count
// of 0 gives an empty result array. Members that the records do not name, such as
// supports_url_encoding, are there to be skipped.
std::string namespaces_page(int from, int count) {
  std::string out = R"({"success":true,"errors":[],"result":[)";
  for (int i = from; i < from + count; ++i) {
    if (i > from) out += ',';
    out += R"({"id":"id)" + std::to_string(i) + R"(","title":"t)" + std::to_string(i) +
           R"(","supports_url_encoding":true})";
  }
  return out + R"(],"result_info":{"page":1}})";
}

// Each test gets its own fake server. run and failure come from StoreCalls: run gives a call's
// result, failure the text of its error, or "<succeeded>" if there was none.
class CloudflareKvTest : public ::testing::Test, protected StoreCalls {
 protected:
  // One handler answers any path for the three methods that the store uses, so a wrong path shows
  // up in the recorded request and not as a 404 from the fake.
  void SetUp() override {
    const auto handler = server.answered();
    server.server().Get(".*", handler);
    server.server().Post(".*", handler);
    server.server().Put(".*", handler);
    server.start();
  }
  void reply(int status, std::string body, std::string type = "application/json") {
    server.reply(status, std::move(body), std::move(type));
  }
  // Makes a new store, and so a new client, on each call. The account goes into both the config
  // and the API settings; requests use the latter.
  KvDatabasePtr store(std::string default_namespace = "", std::string account = "acc") {
    settings::CloudflareKvConfig c{account, kToken, std::move(default_namespace), false};
    return open_cloudflare_kv_store(c, cloudflare::ApiSettings{server.url(""), account, kToken, {}});
  }

  FakeEngine server;
};

TEST_F(CloudflareKvTest, NamespacesArePagedAHundredAtATime) {
  // 100 is the edge case: its only filled page is full, so a second, empty one has to be fetched.
  for (const int total : {100, 250}) {
    // Drops the requests of the previous round, so that the count below covers this total alone.
    server.forget();
    server.answer_with([total](const httplib::Request& req, httplib::Response& res) {
      const int page = std::stoi(req.get_param_value("page"));
      const int from = (page - 1) * 100;
      // Clamped at both ends: with a total of 250, page 3 starts at 200 and holds 50; with a total
      // of 100, page 2 starts at 100 and holds 0.
      res.set_content(namespaces_page(from, std::max(0, std::min(100, total - from))), "application/json");
    });
    // The temporary store lives to the end of the full expression, which is long enough for run to
    // finish the call.
    const auto list = run(store()->namespaces());
    EXPECT_EQ(list.size(), static_cast<std::size_t>(total));
    const auto sent = server.seen();
    // 100 / 100 + 1 = 2 requests, and 250 / 100 + 1 = 3 by integer division.
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(total / 100 + 1));
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].target, kBase + "?order=title&page=" + std::to_string(i + 1) + "&per_page=100");
      EXPECT_EQ(sent[i].header("Authorization"), "Bearer " + kToken);
    }
  }
}

TEST_F(CloudflareKvTest, TheDefaultNamespaceComesFirstByTitle) {
  // Covers a null title (B), a missing one (e), an empty one (f) and the title "B" twice (c and
  // d). The ids a, B and c deliberately resemble titles.
  reply(200, R"({"result":[{"id":"a","title":"A"},{"id":"B","title":null},{"id":"c","title":"B"},)"
             R"({"id":"d","title":"B"},{"id":"e"},{"id":"f","title":""}]})");
  // For "B" the first namespace with that title, c, moves to the front and the rest keep their
  // order; the namespace whose id is B does not count. "e" matches an id only, so nothing moves.
  // An empty name picks f, whose title is empty, and not B or e, which have none.
  const std::pair<const char*, const char*> cases[] = {
      {"B", "c a B d e f"}, {"A", "a B c d e f"}, {"nothing", "a B c d e f"},
      {"", "f a B c d e"},  {"e", "a B c d e f"},
  };
  for (const auto& [name, order] : cases) {
    std::string got;
    for (const auto& ns : run(store(name)->namespaces())) got += (got.empty() ? "" : " ") + ns.id;
    EXPECT_EQ(got, order) << name;
  }
  reply(200, R"({"result":[]})");
  server.forget();
  EXPECT_EQ(failure(store()->namespaces()), "Error: No namespaces found in Cloudflare KV");
  // An empty first page ends the listing at once, so the error comes after a single request.
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(CloudflareKvTest, AServiceThatNeverStopsPagingIsCutOff) {
  // Ignores the page number and answers with a full page each time, so only the page limit can end
  // the loop.
  server.answer_with([](const httplib::Request&, httplib::Response& res) {
    res.set_content(namespaces_page(0, 100), "application/json");
  });
  EXPECT_EQ(failure(store()->namespaces()), "Error: The namespace listing did not end after 1000 pages");
  // The limit counts requests that were sent: the 1001st is not made.
  EXPECT_EQ(server.seen().size(), 1000u);
}

TEST_F(CloudflareKvTest, RepliesAndRefusals) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string expected;  // the whole text, or its start when it ends in "..."
  };
  // The last error of the envelope is the one shown, here code -3. An envelope may also be an
  // array of its fields, as in the 404 row. 2147483648 is one more than a signed 32-bit code can
  // hold, so that body fails to decode. With status 200 the "success" member is not looked at:
  // false still succeeds if result is readable.
  const Case cases[] = {
      {403, R"({"success":false,"errors":[]})", "application/json", "Error: HTTP Status: 403 Forbidden"},
      {520, R"({"errors":[]})", "application/json", "Error: HTTP Status: 520 <unknown status code>"},
      {400,
       R"({"errors":[{"code":1,"message":"one"},{"code":2,"message":"two"},{"code":-3,"message":"three"}]})",
       "application/json", "Error: HTTP Status: 400 Bad Request, Code: -3, Message: three"},
      {404, R"([[{"code":10009,"message":"not found"}]])", "application/json",
       "Error: HTTP Status: 404 Not Found, Code: 10009, Message: not found"},
      {502, "<html><body>Bad gateway</body></html>", "text/html", "HTTP: kind=decode, cause=..."},
      {400, R"({"errors":[{"code":2147483648,"message":"big"}]})", "application/json",
       "HTTP: kind=decode, cause=..."},
      {200, R"({"success":false,"errors":[{"code":1,"message":"x"}],"result":[{"id":"a"}]})",
       "application/json", "<succeeded>"},
      {200, R"({"result":null})", "application/json", "HTTP: kind=decode, cause=..."},
      {200, R"({"result":[{"id":"a","id":"b"}]})", "application/json",
       "HTTP: kind=decode, cause=duplicate field `id`..."},
      {200, R"({"result":[]} x)", "application/json", "HTTP: kind=decode, cause=trailing characters..."},
      {200, "", "application/json", "HTTP: kind=decode, cause=..."},
  };
  for (const auto& c : cases) {
    reply(c.status, c.body, c.type);
    const std::string got = failure(store()->namespaces());
    if (c.expected.ends_with("...")) {
      // Cuts off the three dots and asks whether the text starts with the rest; the remainder is
      // the JSON reader's own wording and is not pinned down.
      EXPECT_EQ(got.rfind(c.expected.substr(0, c.expected.size() - 3), 0), 0u) << c.body << " gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.body;
    }
    // Whatever the outcome, the token must not appear in a text that a user may see.
    EXPECT_EQ(got.find(kToken), std::string::npos);
  }
  reply(200, "");
  // A write's reply must be JSON as well, though nothing in it is used.
  EXPECT_EQ(failure(store()->remove("ns", Key::text("k"))).rfind("HTTP: kind=decode", 0), 0u);
}

TEST_F(CloudflareKvTest, IdsAreOnePathSegmentEach) {
  // One reply that suits keys; the refused calls below never get as far as an answer.
  reply(200, R"({"result":[],"result_info":{"cursor":""}})");
  // A ".." inside a longer id is allowed: with its slashes encoded, "x/../y" is one segment and
  // cannot climb in the path.
  run(store("", "a/b?c#%")->keys("x/../y", std::nullopt, 100, std::nullopt));
  EXPECT_EQ(server.last().target,
            "/client/v4/accounts/a%2Fb%3Fc%23%25/storage/kv/namespaces/x%2F..%2Fy/keys?limit=100");
  const std::size_t before = server.seen().size();
  EXPECT_EQ(failure(store()->keys("..", std::nullopt, 100, std::nullopt)),
            "URL error: '..' cannot be a path segment");
  EXPECT_EQ(failure(store("", ".")->namespaces()), "URL error: '.' cannot be a path segment");
  // Both refusals happen while the URL is built, so the number of requests has not changed.
  EXPECT_EQ(server.seen().size(), before);
}

TEST_F(CloudflareKvTest, KeysQueryAndCursor) {
  reply(200,
        R"({"result":[{"name":"a","expiration":5},{"name":"b"}],"result_info":{"count":2,"cursor":"c+/="}})");
  // The cursor and the search need form encoding: a space becomes "+" and a plus sign "%2B", while
  // "*" stays as it is.
  const KeysPage page = run(store()->keys("ns", Cursor{std::string("cur 1+")}, 100, std::string("a b*")));
  EXPECT_EQ(page.keys, (std::vector<Key>{Key::text("a"), Key::text("b")}));
  // The cursor comes back exactly as the service wrote it; it is encoded only when it is sent
  // again.
  EXPECT_EQ(page.cursor, Cursor{std::string("c+/=")});
  EXPECT_EQ(server.last().target, kBase + "/ns/keys?limit=100&cursor=cur+1%2B&prefix=a+b*");

  reply(200, R"({"result":[],"result_info":{"cursor":""}})");
  // A search that is present but empty still sends "prefix=", unlike no search at all. The empty
  // cursor in the reply reads as no further page.
  EXPECT_EQ(run(store()->keys("ns", std::nullopt, 7, std::string(""))).cursor, std::nullopt);
  EXPECT_EQ(server.last().target, kBase + "/ns/keys?limit=7&prefix=");

  const std::size_t before = server.seen().size();
  // A numeric cursor belongs to other kinds of store, and it is refused before anything is sent.
  EXPECT_EQ(failure(store()->keys("ns", Cursor{std::uint64_t{1}}, 100, std::nullopt)),
            "Error: 'Cursor' should be a 'String', NOTE: this error should not occur.");
  EXPECT_EQ(server.seen().size(), before);
  reply(200, R"({"result":[]})");
  // Without result_info there is no telling whether more pages follow, so the reply is refused and
  // not taken for the last page.
  EXPECT_EQ(failure(store()->keys("ns", std::nullopt, 100, std::nullopt))
                .rfind("HTTP: kind=decode, cause=missing field `result_info`", 0),
            0u);
}

// Whether a key exists is its metadata's reply: any success, with or without metadata, is a key; only the
// "key not found" refusal is its absence, and every other refusal fails the check.
TEST_F(CloudflareKvTest, ExistsAsksForTheKeysMetadata) {
  struct Case {
    int status;
    std::string body;
    std::string expected;  // "true", "false" or the failure's text
  };
  // Two 404 rows differ only in their error: 10009 means that the key is absent, 10013 that the
  // namespace is, which is a failure. A 404 whose body is not JSON gives no code, so it fails too
  // and is not read as "false".
  const Case cases[] = {
      {200, R"({"success":true,"errors":[],"result":{"owner":"ada"}})", "true"},
      {200, R"({"success":true,"errors":[],"result":null})", "true"},
      {404, R"({"success":false,"errors":[{"code":10009,"message":"get: 'key not found'"}]})", "false"},
      {404, R"({"success":false,"errors":[{"code":10013,"message":"namespace not found"}]})",
       "Error: HTTP Status: 404 Not Found, Code: 10013, Message: namespace not found"},
      {404, "Not Found", "HTTP: kind=decode, cause=..."},
      {403, R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}]})",
       "Error: HTTP Status: 403 Forbidden, Code: 10000, Message: Authentication error"},
      {500, R"({"success":false,"errors":[]})", "Error: HTTP Status: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    reply(c.status, c.body);
    std::string got;
    try {
      // Not done with failure(), because here a successful call has a result of its own to
      // compare.
      got = run(store()->exists("ns/1", Key::text("a/b c"))) ? "true" : "false";
    } catch (const KvError& e) {
      got = e.what();
    }
    if (c.expected.ends_with("...")) {
      EXPECT_EQ(got.rfind(c.expected.substr(0, c.expected.size() - 3), 0), 0u) << c.body << " gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.body;
    }
    EXPECT_EQ(server.last().method, "GET");
    // Path encoding differs from the query's: the space in the key is "%20", not "+", and the
    // slashes of both ids are encoded.
    EXPECT_EQ(server.last().target, kBase + "/ns%2F1/metadata/a%2Fb%20c");
  }
  const std::size_t before = server.seen().size();
  // get could ask for this key, as it sends it in a body; here it would have to be a path segment.
  EXPECT_EQ(failure(store()->exists("ns", Key::text(".."))), "URL error: '..' cannot be a path segment");
  EXPECT_EQ(server.seen().size(), before);
}

TEST_F(CloudflareKvTest, GetSendsOneKeyWithMetadataAndReadsItsEntry) {
  // One reply serves three lookups: the quoted key has an entry, "other" is null, and "absent" is
  // not mentioned. The quote in the key checks the escaping in both directions.
  reply(200,
        R"({"result":{"values":{"k\"1":{"value":"v","metadata":{"z":1,"a":[true]},"expiration":1700000000},)"
        R"("other":null}}})");
  const KvOutput out = run(store()->get("ns", Key::text("k\"1")));
  const SeenRequest sent = server.last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, kBase + "/ns/bulk/get");
  EXPECT_EQ(sent.body, R"({"keys":["k\"1"],"withMetadata":true})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(out.value, GenericValue{std::string("v")});
  ASSERT_TRUE(out.cloudflare && out.cloudflare->metadata);
  EXPECT_EQ(out.cloudflare->expiration, 1700000000u);
  // The members come out sorted, since nlohmann::json keeps an object's keys in order; the service
  // sent "z" first.
  EXPECT_EQ(out.cloudflare->metadata->value.dump(), R"({"a":[true],"z":1})");
  // Null and missing give different errors: the first is an ordinary absence, the second a reply
  // that does not answer the question.
  EXPECT_EQ(failure(store()->get("ns", Key::text("other"))), "Key does not exist");
  EXPECT_EQ(failure(store()->get("ns", Key::text("absent"))), "Error: Key not found in response");

  reply(200, R"({"result":{"values":{"k":{"value":"v","metadata":null}}}})");
  // A null metadata and an expiration that is left out both read as nullopt, and the Cloudflare
  // part of the output is present all the same.
  EXPECT_EQ(run(store()->get("ns", Key::text("k"))).cloudflare, (CloudflareData{std::nullopt, std::nullopt}));
  // Wrong types are refused and not converted: a number or null as the value, a negative
  // expiration, and one written as 1e3 although it equals 1000.
  for (const char* body :
       {R"({"result":{"values":{"k":{"value":5}}}})", R"({"result":{"values":{"k":{"value":null}}}})",
        R"({"result":{"values":{"k":{"value":"v","expiration":-1}}}})",
        R"({"result":{"values":{"k":{"value":"v","expiration":1e3}}}})"}) {
    reply(200, body);
    EXPECT_EQ(failure(store()->get("ns", Key::text("k"))).rfind("HTTP: kind=decode", 0), 0u) << body;
  }
  const std::size_t before = server.seen().size();
  // 0x6b is the byte for "k", yet the key is refused: its kind decides, not whether its bytes
  // would make text.
  EXPECT_EQ(failure(store()->get("ns", Key::hex("0x6b"))),
            "Error: Data type mismatch, expected 'String' but received 'Bytes', NOTE: this error should not "
            "occur.");
  EXPECT_EQ(failure(store()->get_content("ns", Key::text("k"))),
            "Error: 'get_content' is not supported by this database, NOTE: this error should not occur.");
  EXPECT_EQ(
      failure(store()->download_content("ns", Key::text("k"), "/tmp/x")),
      "Error: 'download_content' is not supported by this database, NOTE: this error should not occur.");
  EXPECT_EQ(server.seen().size(), before);
}

TEST_F(CloudflareKvTest, WriteBodies) {
  // The reply for each write below. Its members are not looked at, so the null result does no
  // harm.
  reply(200, R"({"success":true,"errors":[],"messages":[],"result":null})");
  test_support::TempFolder dir;
  // The length is given because the bytes include a zero, which would end a plain literal. The
  // temporary stream closes at the end of the statement, so the file is complete before set reads
  // it.
  std::ofstream(dir.file("data.bin"), std::ios::binary) << std::string("\xff\x00\x01", 3);
  JsonObject meta{nlohmann::json::parse(R"({"z":1,"a":{"y":2,"b":3}})")};

  const auto input = [](InputValue v, std::optional<CloudflareData> cf) {
    KvInput i;
    i.value = std::move(v);
    i.cloudflare = std::move(cf);
    return i;
  };
  struct Case {
    KvInput input;
    std::string body;
  };
  // Empty bytes are sent as "" and not as base64. An empty JsonObject is written as {}, while no
  // metadata is null. The bytes c3 a4 form "ä" and stay text; ff fe 00 41 are not UTF-8 and become
  // "//4AQQ==", padded to a multiple of four.
  const Case cases[] = {
      {input(InputValue{GenericValue{std::string("text")}}, std::nullopt),
       R"([{"key":"k","value":"text","base64":false,"expiration":null,"metadata":null}])"},
      {input(InputValue{GenericValue{Bytes{}}}, CloudflareData{42, std::nullopt}),
       R"([{"key":"k","value":"","base64":false,"expiration":42,"metadata":null}])"},
      {input(InputValue{GenericValue{Bytes{0xc3, 0xa4}}}, CloudflareData{std::nullopt, JsonObject{}}),
       R"([{"key":"k","value":"ä","base64":false,"expiration":null,"metadata":{}}])"},
      {input(InputValue{GenericValue{Bytes{0xff, 0xfe, 0x00, 0x41}}}, CloudflareData{std::nullopt, meta}),
       R"([{"key":"k","value":"//4AQQ==","base64":true,"expiration":null,"metadata":{"a":{"b":3,"y":2},"z":1}}])"},
      {input(InputValue{dir.file("data.bin")}, std::nullopt),
       R"([{"key":"k","value":"/wAB","base64":true,"expiration":null,"metadata":null}])"},
  };
  for (const auto& c : cases) {
    run(store()->set("ns", Key::text("k"), c.input));
    const SeenRequest sent = server.last();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, kBase + "/ns/bulk");
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
  }
  // An empty array is a valid reply too, being the array form of a record without fields.
  reply(200, "[]");
  run(store()->remove("ns", Key::text("a \"b\"")));
  EXPECT_EQ(server.last().method, "POST");
  EXPECT_EQ(server.last().target, kBase + "/ns/bulk/delete");
  EXPECT_EQ(server.last().body, R"(["a \"b\""])");

  const std::size_t before = server.seen().size();
  // The key and the file are both wrong here; the error is the file's, because the value is read
  // before the key is checked.
  EXPECT_EQ(
      failure(store()->set("ns", Key::hex("0x6b"), input(InputValue{dir.file("missing")}, std::nullopt))),
      "IO error: No such file or directory");
  // With a value that is fine, the same byte key is what gets reported.
  EXPECT_EQ(failure(store()->set("ns", Key::hex("0x6b"),
                                 input(InputValue{GenericValue{std::string("v")}}, std::nullopt))),
            "Error: Data type mismatch, expected 'String' but received 'Bytes', NOTE: this error should not "
            "occur.");
  EXPECT_EQ(failure(store()->set("ns", Key::text("k"),
                                 input(InputValue{GenericValue{redis_text()}}, std::nullopt))),
            "Error: Data type mismatch, expected 'String|Bytes' but received 'Redis Value', NOTE: this error "
            "should not "
            "occur.");
  // The three failing writes stop before their request, so a bad value or key changes nothing on
  // the service.
  EXPECT_EQ(server.seen().size(), before);
}

TEST_F(CloudflareKvTest, TheCommandLine) {
  reply(200, R"({"result":null})");
  auto s = store();
  EXPECT_EQ(failure(s->run_command("ns", "set k v", true)),
            "Error: The current connection is 'Read-only' mode");
  EXPECT_EQ(failure(s->run_command("ns", "delete k", true)),
            "Error: The current connection is 'Read-only' mode");
  // The line is both too short and a write in read-only mode; the argument count is reported, so
  // it is checked first. The key is the one argument found.
  EXPECT_EQ(failure(s->run_command("ns", "set k", true)),
            "Wrong argument length, expected 2 or 3 but found 1");
  EXPECT_TRUE(server.seen().empty());
  // The same line that was refused above is carried out once read-only mode is off.
  EXPECT_EQ(run(s->run_command("ns", "set k v", false)).value.index(), RunCommandResult::Done);
  EXPECT_EQ(server.last().body,
            R"([{"key":"k","value":"v","base64":false,"expiration":null,"metadata":null}])");

  server.answer_with([](const httplib::Request&, httplib::Response& res) {
    std::string names;
    // Even numbers end in "y" and odd ones in "x", so the pattern x$ fits 500 of the 1000 names,
    // the first of them p1x.
    for (int i = 0; i < 1000; ++i)
      names += std::string(i ? "," : "") + R"({"name":"p)" + std::to_string(i) + (i % 2 ? "x" : "y") + "\"}";
    res.set_content(R"({"result":[)" + names + R"(],"result_info":{"cursor":"more"}})", "application/json");
  });
  const auto found = std::get<RunCommandResult::Keys>(run(s->run_command("ns", "search p 'x$'", true)).value);
  // The 500 matches plus the closing "...", in a listing whose reply still carries a cursor.
  EXPECT_EQ(found.size(), 501u);
  EXPECT_EQ(found.front(), "p1x");
  EXPECT_EQ(found.back(), "...");
  // Only the prefix is sent to the service; the pattern is applied to the names it returns. One
  // request asks for 1000 keys, and the next page is not fetched.
  EXPECT_EQ(server.last().target, kBase + "/ns/keys?limit=1000&prefix=p");

  reply(200, R"({"result":{"values":{"k":{"value":"v"}}}})");
  // "get" is allowed in read-only mode, and its result carries the key along with the output.
  const auto got = run(s->run_command("ns", "get k", true));
  EXPECT_EQ(std::get<RunCommandResult::Get>(got.value).key, Key::text("k"));
  EXPECT_EQ(std::get<RunCommandResult::Get>(got.value).output.value, GenericValue{std::string("v")});
}

TEST_F(CloudflareKvTest, ATokenThatCannotBeAHeaderFailsWhenSent) {
  // A header value cannot contain a line break, so this token cannot be sent. Opening the store
  // does not check it; the first call does.
  settings::CloudflareKvConfig c{"acc", "bad\ntoken", "", false};
  auto s = open_cloudflare_kv_store(c, cloudflare::ApiSettings{server.url(""), "acc", "bad\ntoken", {}});
  const std::string text = failure(s->namespaces());
  EXPECT_EQ(text.rfind("HTTP: kind=builder", 0), 0u) << text;
  // The failure must not quote the header value it objects to.
  EXPECT_EQ(text.find("token"), std::string::npos);
  EXPECT_TRUE(server.seen().empty());
  // The debug text prints the config, which holds the token as well, and must leave it out.
  EXPECT_EQ(s->debug().find("bad"), std::string::npos);
}

}  // namespace
}  // namespace qx::kv
