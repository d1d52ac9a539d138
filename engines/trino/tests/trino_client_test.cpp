// The statement loop against a fake coordinator that answers from a script: nextUri paging, retries,
// refusals, session headers, credentials, and the construction rules.
#include "engines/trino/trino_client.h"

#include <gtest/gtest.h>

#include <deque>

#include "engines/testing/fake_server.h"
#include "proxy/testing/ssh_fixture.h"
#include "support/runtime.h"

namespace qx::engines {
namespace {

using result::SqlValue;

// One canned reply. Tests fill it by position (status, body, headers), so the field order matters.
struct Scripted {
  int status = 200;
  std::string body;  // "{base}" becomes the server's own http://127.0.0.1:port
  std::vector<std::pair<std::string, std::string>> headers;
};

// Adds the `stats` member, without which the client rejects a reply as undecodable. `rest` must be
// a nonempty list of members with no trailing comma.
std::string page(const std::string& rest) {
  return "{" + rest + R"(,"stats":{}})";
}

class TrinoTest : public ::testing::Test {
 protected:
  void SetUp() override { start(server); }
  // Registers the routes and starts `s`. The routes share one handler and one script, so replies
  // go out in the order requests are handled, whatever path was asked for. A request beyond the
  // end of the script gets an empty 500.
  void start(testing::FakeEngine& s) {
    auto handler = s.recorded([this, &s](const httplib::Request&, httplib::Response& res) {
      Scripted next;
      {
        // Held only while the reply is taken off the queue; the text work below uses the copy.
        std::lock_guard lock(mutex);
        if (script.empty()) {
          res.status = 500;
          return;
        }
        next = script.front();
        script.pop_front();
      }
      std::string body = next.body;
      const std::string base =
          std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.port());
      // The port is known only at run time, so scripts write a placeholder for it. Every
      // occurrence is replaced, and the loop ends because the base itself does not contain the
      // placeholder.
      for (auto at = body.find("{base}"); at != std::string::npos; at = body.find("{base}"))
        body.replace(at, 6, base);
      res.status = next.status;
      for (auto& [n, v] : next.headers) res.set_header(n, v);
      if (!body.empty()) res.set_content(body, "application/json");
    });
    s.server().Post("/v1/statement", handler);
    s.server().Get(R"(/v1/statement/.*)", handler);
    // Lets a script send the client to a path outside the statement endpoint, as the credentials
    // test does.
    s.server().Get(R"(/elsewhere/.*)", handler);
    s.start();
  }
  // Discards what is left of the previous script. The server's record of requests is kept, so
  // indexes and counts in a test run on across calls.
  void play(std::vector<Scripted> replies) {
    std::lock_guard lock(mutex);
    script.assign(replies.begin(), replies.end());
  }
  settings::TrinoConfig config(int port) {
    settings::TrinoConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(port);
    c.user = "alice";
    return c;
  }
  TrinoClient connect(const settings::TrinoConfig& c) {
    auto client = trino_connect(rt.executor(), c);
    // Set before any statement runs, since the tests script whole runs of 503 replies.
    client.unavailable_wait = std::chrono::milliseconds(1);
    return client;
  }
  // Blocks the test's thread until the statement ends; an error in it is thrown from here.
  result::QueryResult query(TrinoClient& c, std::string sql = "SELECT 1") {
    return rt.block_on(trino_query(c, std::move(sql)));
  }
  // Catches TrinoError alone, so another exception type fails the test. The text for success
  // matches none of the expected messages.
  std::string failure(TrinoClient& c) {
    try {
      query(c);
    } catch (const TrinoError& e) {
      return e.what();
    }
    return "<succeeded>";
  }

  Runtime rt{2, 2};
  testing::FakeEngine server;
  // Read for each request to choose the scheme put in place of "{base}"; a test with a TLS server
  // sets it before starting that server.
  bool tls = false;
  // Guards `script`, which the test fills while handlers on the server's threads take from it.
  std::mutex mutex;
  std::deque<Scripted> script;
};

TEST_F(TrinoTest, FollowsNextUriAndGathersTheStatement) {
  auto c = connect(config(server.port()));
  // The row [0] comes before any columns and is dropped. Column "n" wins over the later "x", and
  // update count 5 over 7. The last reply has no nextUri, which ends the statement.
  play({{200, page(R"("nextUri":"{base}/v1/statement/queued/1","data":[[0]],"updateCount":5)")},
        {200, page(R"("nextUri":"{base}/v1/statement/executing/2","columns":[{"name":"n","type":"BIGINT"}],)"
                   R"("data":[[1],[2]],"updateCount":7)")},
        {200,
         page(R"("nextUri":"{base}/v1/statement/executing/3","columns":[{"name":"x","type":"varchar"}])")},
        {200, R"({"data":[[3]],"stats":{"elapsedTimeMillis":4294967299}})"}});
  auto r = query(c, "  SELECT n FROM t; ");
  // Rows before any columns are lost; the first columns and the first update count stay.
  EXPECT_EQ(r.columns, (std::vector<result::Column>{{"n", "bigint"}}));
  EXPECT_EQ(r.rows,
            (result::RowList{
                {SqlValue(std::int64_t{1})}, {SqlValue(std::int64_t{2})}, {SqlValue(std::int64_t{3})}}));
  EXPECT_EQ(r.rows_affected, 5u);
  // 4294967299 is 2^32 + 3, which leaves 3.
  EXPECT_EQ(r.duration, 3u);  // the low 32 bits of the last reply's time
  auto seen = server.seen();
  // One POST and a GET for each of the three nextUri values, so the request at index i follows the
  // URI in reply i - 1.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "SELECT n FROM t");
  EXPECT_EQ(seen[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(seen[0].header("X-Trino-User"), "alice");
  EXPECT_EQ(seen[0].header("X-Trino-Transaction-Id"), "NONE");
  EXPECT_EQ(seen[0].header("X-Trino-Time-Zone"), "UTC");
  EXPECT_EQ(seen[0].header("X-Trino-Source"), "Quarnetix");
  EXPECT_EQ(seen[0].header("X-Trino-Catalog"), "<none>");
  EXPECT_EQ(seen[0].header("User-Agent"), "<none>");
  EXPECT_EQ(seen[0].header("Authorization"), "<none>");
  EXPECT_EQ(seen[3].method, "GET");
  EXPECT_EQ(seen[3].path, "/v1/statement/executing/3");
}

TEST_F(TrinoTest, StatementTextIsTrimmed) {
  // Outer blanks go first and trailing semicolons after them, with no second pass: "SELECT 1 ;"
  // keeps the blank before its semicolon. The last case starts with the UTF-8 bytes of U+3000, so
  // trimming is not limited to ASCII blanks.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT 1;;", "SELECT 1"},
      {"  SELECT 1; ", "SELECT 1"},
      {"SELECT 1 ;", "SELECT 1 "},
      {" ;; ", ""},
      {"\xe3\x80\x80SELECT 1\n", "SELECT 1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trino_statement_text(in), out) << in;
}

TEST_F(TrinoTest, RetriesUnavailableAndTooManyRequests) {
  auto c = connect(config(server.port()));
  // Five failures are the most one step survives. The statement's POST fails five times and
  // succeeds on the sixth try, then its nextUri does the same with 429 and 502 in turn. A counter
  // shared by both steps would run out at the second.
  std::vector<Scripted> replies(5, Scripted{503, ""});
  replies.push_back({200, page(R"("nextUri":"{base}/v1/statement/1")")});
  for (int i = 0; i < 5; ++i) replies.push_back({i % 2 ? 502 : 429, "", {{"Retry-After", "0"}}});
  replies.push_back({200, page(R"("columns":[{"name":"a","type":"integer"}],"data":[[1]])")});
  play(replies);
  EXPECT_EQ(query(c).rows.size(), 1u);  // the counter starts again for each step

  // The first try and five retries use up all six replies, and the last failure is reported.
  play(std::vector<Scripted>(6, Scripted{503, ""}));
  EXPECT_EQ(failure(c), "Request failed after 5 retries. Status: 503 Service Unavailable");
  // Two steps of six requests make 12, and the failed statement adds 6.
  EXPECT_EQ(server.seen().size(), 18u);
}

TEST(TrinoRetryAfter, SecondsOrOne) {
  // Only whole seconds that fit are taken, with an optional plus sign. A date, a negative number,
  // a lone sign, an empty value or an overflow falls back to one second, as does a missing header.
  const std::vector<std::pair<const char*, long>> cases = {
      {"3", 3},   {"+2", 2}, {"0", 0}, {"Wed, 21 Oct 2015 07:28:00 GMT", 1}, {"-1", 1},
      {"abc", 1}, {"+", 1},  {"", 1},  {"99999999999999999999999", 1},
  };
  for (const auto& [value, seconds] : cases) {
    net::HttpHeaders h;
    h.add("Retry-After", value);
    EXPECT_EQ(trino_retry_after(h).count(), seconds) << value;
  }
  EXPECT_EQ(trino_retry_after(net::HttpHeaders()).count(), 1);
}

TEST_F(TrinoTest, RefusalsAndServerErrors) {
  auto c = connect(config(server.port()));
  struct Case {
    std::vector<Scripted> replies;
    std::string text;  // the whole text, or its start when it ends in "..."
  };
  // An empty error body leaves out the "Body:" part. An `error` member fails the statement even
  // under status 200 and on a later page. The "{}" reply bypasses page() so that `stats` is really
  // missing, and "AQ" is base64 without its padding.
  const std::vector<Case> cases = {
      {{{401, ""}}, "HTTP Status: 401 Unauthorized"},
      {{{400, "bad thing"}}, "HTTP Status: 400 Bad Request, Body: bad thing"},
      {{{200, page(R"("nextUri":"{base}/v1/statement/1")")},
        {200, page(R"("error":{"errorName":"SYNTAX_ERROR","errorCode":1,"errorType":"USER_ERROR",)"
                   R"("message":"line 1:1: x","failureInfo":{"type":"t"}})")}},
       "SYNTAX_ERROR: line 1:1: x (USER_ERROR)"},
      {{{200, page(R"("nextUri":"not a url")")}}, "HTTP: kind=builder, cause=..."},
      {{{200, "{}"}}, "HTTP: kind=decode, cause=missing field `stats`..."},
      {{{200, page(R"("columns":[{"name":"b","type":"varbinary"}],"data":[["AQ"]])")}},
       "Base64 decode error: ..."},
  };
  for (const auto& k : cases) {
    play(k.replies);
    const std::string text = failure(c);
    // The three dots are cut off and the rest compared as a prefix, as the remaining text comes
    // from lower layers.
    if (k.text.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(k.text.substr(0, k.text.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, k.text);
    }
  }
}

TEST_F(TrinoTest, SessionChangesReachLaterStatementsButNotClones) {
  auto c = connect(config(server.port()));
  // The second statement uses two replies, the 503 and its retry, so the record holds the USE at
  // 0, the 503 at 1, the retry at 2 and the clone's statement at 3.
  play({{200, page(R"("updateCount":0)"), {{"X-Trino-Set-Catalog", "c"}, {"X-Trino-Set-Schema", "s"}}},
        {503, "", {{"X-Trino-Set-Catalog", "ignored"}}},
        {200, page(R"("updateCount":0)")},
        {200, page(R"("updateCount":0)")}});
  query(c, "USE c.s");
  // Cloned after the USE, so the copy starts with its catalog and schema; from here on the two
  // sets of headers are separate.
  auto copy = clone_trino_client(c);
  query(c);
  apply_session_updates(TrinoFamily::Trino, copy.headers, [] {
    net::HttpHeaders h;
    h.add("X-Trino-Set-Schema", "other");
    return h;
  }());
  query(copy);
  auto seen = server.seen();
  // Still "c": the catalog header on the 503 reply was not applied before the retry.
  EXPECT_EQ(seen[2].header("X-Trino-Catalog"), "c");
  EXPECT_EQ(seen[2].header("X-Trino-Schema"), "s");
  EXPECT_EQ(seen[3].header("X-Trino-Schema"), "other");
  EXPECT_EQ(c.headers.get("X-Trino-Schema"), "s");
}

TEST_F(TrinoTest, CredentialsGoOnlyToTheStatementOrigin) {
  auto cfg = config(server.port());
  cfg.auth.value = settings::TrinoAuth::Password{"pw"};
  auto c = connect(cfg);
  // The same server and port under another host name. Origins compare the name and not the
  // address, so this is a foreign origin although the requests reach the same routes.
  const std::string other = "http://localhost:" + std::to_string(server.port());
  const std::string basic = "Basic YWxpY2U6cHc=";
  // Each next URI and whether the request to it carries the credentials: the verdict of one origin must
  // not carry over to another, in either direction.
  const struct {
    std::string next;
    std::string authorization;
  } nexts[] = {
      {"{base}/v1/statement/1", basic},   {other + "/elsewhere/2", "<none>"},
      {"{base}/v1/statement/3", basic},   {"{base}/v1/statement/4", basic},
      {other + "/elsewhere/5", "<none>"}, {other + "/elsewhere/6", "<none>"},
      {"{base}/v1/statement/7", basic},
  };
  std::vector<Scripted> replies;
  for (const auto& n : nexts) replies.push_back({200, page(R"("nextUri":")" + n.next + R"(")")});
  // Has no nextUri, so the chain ends here.
  replies.push_back({200, page(R"("updateCount":1)")});
  play(replies);
  query(c);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), std::size(nexts) + 1);
  EXPECT_EQ(seen[0].header("Authorization"), basic);
  // Index 0 is the POST, so the request to nexts[i] is at i + 1.
  for (std::size_t i = 0; i < std::size(nexts); ++i)
    EXPECT_EQ(seen[i + 1].header("Authorization"), nexts[i].authorization) << nexts[i].next;

  cfg.auth.value = settings::TrinoAuth::Jwt{"tok"};
  auto bearer = connect(cfg);
  play({{200, page(R"("updateCount":1)")}});
  query(bearer);
  EXPECT_EQ(server.last().header("Authorization"), "Bearer tok");
}

TEST_F(TrinoTest, HttpsWithAnUntrustedCertificateOnlyWhenAllowed) {
  net::testing::TestCa ca;
  testing::FakeEngine secure(ca.issue("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
  tls = true;
  start(secure);
  auto cfg = config(secure.port());
  cfg.protocol = settings::HttpProtocol::Https;
  auto strict = connect(cfg);
  const std::string text = failure(strict);
  EXPECT_TRUE(text.starts_with("HTTP: kind=connect, cause=")) << text;
  cfg.allow_invalid_certs = true;
  auto lax = connect(cfg);
  // Set after the strict client has failed, so both replies are there for the lax one.
  play({{200, page(R"("nextUri":"{base}/v1/statement/1")")}, {200, page(R"("updateCount":2)")}});
  EXPECT_EQ(query(lax).rows_affected, 2u);
  // A refused port.
  auto gone = connect(config(proxy::testing::unused_port()));
  EXPECT_TRUE(failure(gone).starts_with("HTTP: kind=connect, cause="));
}

TEST_F(TrinoTest, ConstructionRules) {
  // Most checks only read the URL the client was built with. `cfg` carries over from step to step,
  // so its port stays unset and the protocol sets the default.
  auto cfg = config(server.port());
  cfg.host = "::1";
  cfg.port.reset();
  EXPECT_EQ(connect(cfg).url.href(), "http://[::1]:8080/v1/statement");
  cfg.host = "[::1]";
  cfg.protocol = settings::HttpProtocol::Https;
  // Brackets already present are not doubled, and 443 is missing from the text because a URL
  // leaves out its scheme's default port.
  EXPECT_EQ(connect(cfg).url.href(), "https://[::1]/v1/statement");
  cfg.host = "";
  cfg.protocol = settings::HttpProtocol::Http;
  EXPECT_EQ(connect(cfg).url.href(), "http://localhost:8080/v1/statement");
  // A line break in any of these fields must be refused at construction, before a request could
  // carry it as a header.
  for (auto field :
       {&settings::TrinoConfig::user, &settings::TrinoConfig::catalog, &settings::TrinoConfig::schema}) {
    auto bad = config(server.port());
    bad.*field = "a\nb";
    try {
      connect(bad);
      // Reached only when connect() did not throw.
      ADD_FAILURE();
    } catch (const TrinoError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid header value: a\nb");
    }
  }
  cfg.host = "bad host";
  EXPECT_THROW(connect(cfg), TrinoError);
}

TEST_F(TrinoTest, PrestoSendsItsOwnHeaders) {
  settings::PrestoConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = static_cast<std::uint16_t>(server.port());
  cfg.user = "alice";
  cfg.catalog = "hive";
  // Presto has its own connect function but runs through the same trino_query; what differs here
  // is the header prefix and a session property sent without being configured.
  auto c = presto_connect(rt.executor(), cfg);
  play({{200, page(R"("columns":[{"name":"v","type":"varchar"}],"data":[["Presto version: 0.1"]])")}});
  EXPECT_EQ(rt.block_on(trino_query(c, "SELECT 1")).rows.size(), 1u);
  auto seen = server.last();
  EXPECT_EQ(seen.header("X-Presto-User"), "alice");
  EXPECT_EQ(seen.header("X-Presto-Session"), "offset_clause_enabled=true");
  EXPECT_EQ(seen.header("X-Presto-Catalog"), "hive");
  // The schema was left unset, so its header is absent and not empty.
  EXPECT_EQ(seen.header("X-Presto-Schema"), "<none>");
  EXPECT_EQ(seen.header("X-Trino-User"), "<none>");
}

}  // namespace
}  // namespace qx::engines
