// sql_batch_insert through the router on the engines tested against servers of our own: the fake SQL Server
// (scripted replies, a client of its own per batch), the Kestrune test server (SQLite behind the protocol,
// the stored connection), the fake Databricks warehouse (the stored session), the services fake (remote
// Turso, rqlite, D1) and fake ClickHouse, Databend, BigQuery, Trino and Presto servers (statements in flight
// together, each on a copy of the client). One table row per engine says how to reach it, what its server
// saw, and how to make the third statement of a batch fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "commands/testing/harness.h"
#include "db/batch_insert/batch_insert.h"
#include "db/connect.h"
#include "db/dispatch.h"
#include "db/engines/bigquery.h"
#include "db/mssql/mssql.h"
#include "engines/databricks/testing/fake_warehouse.h"
#include "engines/testing/fake_bigquery.h"
#include "engines/testing/fake_server.h"
#include "kestrune/testing/server/server.h"
#include "net/testing/cert_factory.h"
#include "services/testing/sql_services_fake.h"
#include "settings/write.h"
#include "tds/testing/fake_server.h"
#include "tds/testing/tokens.h"
#include "testdata/statement.h"

namespace qx::commands {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;
using testing::Harness;

// Every row the same literal, so that the statements of one size are one text the fake can script.
const std::string kColumns =
    R"([{"name":"a","values":[{"type":"Custom","options":{"value":"7","raw":true}}]}])";

std::string statement_of(std::uint64_t rows) {
  db::InsertStatementChunks chunks(
      testdata::split_insert_columns("t", {{"a", {testdata::Custom{"7", true}}}}), rows);
  return *chunks.next_chunk();
}

std::size_t rows_in(const std::string& statement) {
  std::size_t n = 0;
  for (auto at = statement.find("(7)"); at != std::string::npos; at = statement.find("(7)", at + 1)) ++n;
  return n;
}

struct Fake {
  std::string config;
  std::function<std::vector<std::size_t>()> inserts;  // the rows of each INSERT the server ran, in order
  std::function<void()> fail_third;                   // the third statement fails: "the table is full"
  std::function<std::size_t()> sessions;              // sessions the server has opened
  std::size_t sessions_per_batch = 0;                 // a client of the arm's own, or none
  std::function<std::int64_t()> stored_rows;          // rows in t, where the server keeps them
  std::vector<std::shared_ptr<void>> keep;            // the server and what it needs
  bool concurrent = false;                            // statements in flight together, in any order
};

Fake fake_mssql(Harness& h) {
  setenv("XDG_DATA_HOME", h.folder.path().c_str(), 1);  // where the fake's certificate is trusted
  auto ca = std::make_shared<net::testing::TestCa>();
  auto pem = ca->issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  tds::testing::FakeTdsServer::Options o;
  o.certificate_pem = pem.certificate;
  o.key_pem = pem.key;
  auto server = std::make_shared<tds::testing::FakeTdsServer>(o);
  server->trust_in(db::mssql_known_certs_file(), "127.0.0.1");
  server->script(statement_of(100), {tds::testing::done(0x10, 100)});
  server->script(statement_of(50), {tds::testing::done(0x10, 50)});
  settings::MsSqlConfig r;
  r.host = "127.0.0.1";
  r.port = server->port();
  r.auth.value = settings::MsSqlAuthConfig::SqlServer{"sa", "Fake#Passw0rd"};
  r.database = "shop";
  r.initial = "SET NOCOUNT ON";
  return {settings::to_json(ConnectionConfig::make<ConnectionKind::MSSQL>(r)),
          [server] {
            std::vector<std::size_t> sizes;
            for (const auto& q : server->requests())
              if (q.text.starts_with("INSERT INTO t")) sizes.push_back(rows_in(q.text));
            return sizes;
          },
          [server] { server->script(statement_of(50), {tds::testing::failure(50000, "the table is full")}); },
          [server] { return static_cast<std::size_t>(server->login_count()); },
          1,
          {},
          {server, ca}};
}

Fake fake_kestrune(Harness& h) {
  kestrune::testing::ServerOptions o;
  o.password = "secret";
  auto server = std::make_shared<kestrune::testing::TestServer>(o);
  settings::KestruneConfig k;
  k.host = "127.0.0.1";
  k.port = server->port();
  k.path = (h.folder.path() / "k.db").string();
  k.password = "secret";
  auto config = ConnectionConfig::make<ConnectionKind::Kestrune>(k);
  auto setup = h.runtime.block_on(db::database_connect(h.runtime, config));
  h.runtime.block_on(db::database_execute(setup, "CREATE TABLE t (a INTEGER)"));
  auto run = [&h, setup](std::string sql) {
    h.runtime.block_on(db::database_execute(setup, std::move(sql)));
  };
  const std::size_t before = server->connections();
  return {settings::to_json(config),
          [server] {
            std::vector<std::size_t> sizes;
            for (const auto& q : server->requests())
              if (q.tag == kestrune::RequestTag::Execute && q.texts.at(0).starts_with("INSERT INTO t"))
                sizes.push_back(rows_in(q.texts.at(0)));
            return sizes;
          },
          [run] {
            run("CREATE TRIGGER full BEFORE INSERT ON t WHEN (SELECT count(*) FROM t) >= 200 "
                "BEGIN SELECT RAISE(ABORT, 'the table is full'); END");
          },
          [server, before] { return server->connections() - before; },
          0,
          [&h, setup] {
            auto rows = h.runtime.block_on(db::database_select(setup, "SELECT count(*) FROM t"));
            return std::get<std::int64_t>(rows.at(0).at(0).v);
          },
          {server}};
}

// Remote Turso, rqlite and D1 on the services fake's SQLite database: statements run concurrently, so their
// sizes are compared largest first, and which one fails third depends on the order they reach the server.
Fake fake_service(ConnectionConfig config, std::shared_ptr<services::testing::SqlServicesFake> server) {
  server->run("CREATE TABLE t (a INTEGER)");
  return {settings::to_json(config),
          [server] {
            std::vector<std::size_t> sizes;
            for (const auto& q : server->seen()) {
              const auto at = q.body.find("INSERT INTO t");
              if (at != std::string::npos) sizes.push_back(rows_in(q.body.substr(at)));
            }
            std::sort(sizes.rbegin(), sizes.rend());
            return sizes;
          },
          [server] {
            server->run(
                "CREATE TRIGGER full BEFORE INSERT ON t WHEN (SELECT count(*) FROM t) >= 200 "
                "BEGIN SELECT RAISE(ABORT, 'the table is full'); END");
          },
          [] { return std::size_t{0}; },
          0,
          {},
          {server}};
}

std::shared_ptr<services::testing::SqlServicesFake> started_services() {
  auto server = std::make_shared<services::testing::SqlServicesFake>();
  server->start();
  return server;
}

Fake fake_turso(Harness&) {
  auto server = started_services();
  settings::TursoConfig c;
  c.database.value = settings::TursoDatabaseConfig::Remote{
      "http://127.0.0.1:" + std::to_string(server->port()), "secret-token"};
  return fake_service(ConnectionConfig::make<ConnectionKind::Turso>(c), server);
}

Fake fake_rqlite(Harness&) {
  auto server = started_services();
  settings::RqliteConfig c;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(server->port());
  return fake_service(ConnectionConfig::make<ConnectionKind::Rqlite>(c), server);
}

Fake fake_d1(Harness&) {
  auto server = started_services();
  settings::CloudflareD1Config c;
  c.account_id = "acc";
  c.database_id = "db";
  c.api_token = "secret-token";
  c.api_origin = "http://127.0.0.1:" + std::to_string(server->port());
  return fake_service(ConnectionConfig::make<ConnectionKind::CloudflareD1>(c), server);
}

// ---- The HTTP engines: one fake each, answering an INSERT by its engine's protocol. Statements that
// contain exactly 50 rows fail once `fail_third` has run (the third of a 250-row batch).

struct HttpFake {
  engines::testing::FakeEngine server;
  std::atomic<bool> fail_fifty{false};
  std::atomic<int> running{0};
  std::atomic<int> busiest{0};
  std::mutex mutex;
  std::vector<std::string> sessions_in_use;  // ClickHouse sessions with a statement running

  // Runs `answer` as one statement in flight; the answer sees whether this statement must fail.
  template <class Answer>
  void statement(const std::string& text, Answer answer) {
    const int now = ++running;
    for (int seen = busiest.load(); now > seen && !busiest.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer(fail_fifty && rows_in(text) == 50);
    --running;
  }
  std::vector<std::size_t> inserts() const {
    std::vector<std::size_t> sizes;
    for (const auto& q : server.seen())
      if (q.body.find("INSERT INTO t") != std::string::npos) sizes.push_back(rows_in(q.body));
    std::sort(sizes.rbegin(), sizes.rend());
    return sizes;
  }
};

Fake http_fake(std::shared_ptr<HttpFake> f, std::string config,
               std::function<std::size_t()> sessions = nullptr) {
  return {std::move(config),
          [f] { return f->inserts(); },
          [f] { f->fail_fifty = true; },
          sessions ? std::move(sessions) : [] { return std::size_t{0}; },
          0,
          {},
          {f},
          true};
}

// Like the real server, a session runs one statement at a time and refuses a second one meanwhile.
Fake fake_clickhouse(Harness&) {
  auto f = std::make_shared<HttpFake>();
  f->server.server().Post(
      "/", f->server.recorded([f = f.get()](const httplib::Request& req, httplib::Response& res) {
        const std::string session = req.has_param("session_id") ? req.get_param_value("session_id") : "";
        if (!session.empty()) {
          std::lock_guard lock(f->mutex);
          if (std::ranges::count(f->sessions_in_use, session) != 0) {
            res.status = 500;
            res.set_content(R"({"exception":"Code: 373. Session is locked by a concurrent client."})",
                            "application/json");
            return;
          }
          f->sessions_in_use.push_back(session);
        }
        f->statement(req.body, [&](bool fail) {
          if (fail) {
            res.status = 500;
            res.set_content(R"({"exception":"Code: 243. the table is full"})", "application/json");
          } else {
            res.set_content("", "text/plain");
          }
        });
        std::lock_guard lock(f->mutex);
        if (auto it = std::ranges::find(f->sessions_in_use, session); it != f->sessions_in_use.end())
          f->sessions_in_use.erase(it);
      }));
  f->server.start();
  settings::ClickHouseConfig c;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(f->server.port());
  c.user = "default";
  c.database = "shop";
  auto fake = http_fake(f, settings::to_json(ConnectionConfig::make<ConnectionKind::ClickHouse>(c)), [f] {
    std::size_t n = 0;  // INSERTs sent in a server session, or without naming the database
    for (const auto& q : f->server.seen())
      if (q.body.starts_with("INSERT") && (q.has_param("session_id") || q.param("database") != "shop")) ++n;
    return n;
  });
  return fake;
}

Fake fake_databend(Harness&) {
  auto f = std::make_shared<HttpFake>();
  f->server.server().Post(
      "/v1/query", f->server.recorded([f = f.get()](const httplib::Request& req, httplib::Response& res) {
        f->statement(req.body, [&](bool fail) {
          res.set_content(fail ? R"({"state":"Failed","stats":{"running_time_ms":1},"data":[],)"
                                 R"("error":{"code":1,"message":"the table is full"}})"
                               : R"({"state":"Succeeded","stats":{"running_time_ms":1},"data":[]})",
                          "application/json");
        });
      }));
  f->server.start();
  settings::DatabendConfig c;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(f->server.port());
  c.user = "root";
  return http_fake(f, settings::to_json(ConnectionConfig::make<ConnectionKind::Databend>(c)));
}

template <ConnectionKind K, class Record>
Fake fake_trino_family(Harness&) {
  auto f = std::make_shared<HttpFake>();
  f->server.server().Post(
      "/v1/statement", f->server.recorded([f = f.get()](const httplib::Request& req, httplib::Response& res) {
        f->statement(req.body, [&](bool fail) {
          res.set_content(fail ? R"({"error":{"errorName":"FULL","errorCode":1,"errorType":"USER_ERROR",)"
                                 R"("message":"the table is full"},"stats":{}})"
                               : R"({"updateCount":100,"stats":{}})",
                          "application/json");
        });
      }));
  f->server.start();
  Record c;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(f->server.port());
  c.user = "alice";
  return http_fake(f, settings::to_json(ConnectionConfig::make<K>(c)));
}

// Statements in flight together on copies of one client, which share its token.
Fake fake_bigquery(Harness&) {
  auto f = std::make_shared<engines::testing::FakeBigQuery>();
  auto fail_fifty = std::make_shared<std::atomic<bool>>(false);
  f->answer("POST /bigquery/v2/projects/shop/queries", [fail_fifty](const httplib::Request& req) {
    const auto sql = nlohmann::json::parse(req.body).value("query", "");
    if (*fail_fifty && rows_in(sql) == 50)
      return std::pair{400, std::string(R"({"error":{"code":400,"message":"the table is full"}})")};
    return std::pair{200, engines::testing::bigquery_reply(R"("numDmlAffectedRows":"100")")};
  });
  db::set_bigquery_endpoints(f->endpoints());
  settings::BigQueryConfig c;
  c.project_id = "shop";
  c.auth.value = settings::BigQueryAuth::JsonKey{f->key_text()};
  return {
      settings::to_json(ConnectionConfig::make<ConnectionKind::BigQuery>(c)),
      [f] {
        std::vector<std::size_t> sizes;
        for (const auto& q : f->api_requests()) sizes.push_back(rows_in(q.body));
        std::sort(sizes.rbegin(), sizes.rend());
        return sizes;
      },
      [fail_fifty] { *fail_fifty = true; },
      [f] { return static_cast<std::size_t>(f->token_fetches.load() > 1); },  // more than one token fetched
      0,
      {},
      {f, fail_fifty},
      true};
}

Fake fake_databricks(Harness&) {
  using engines::tcli::testing::Call;
  auto server = std::make_shared<engines::tcli::testing::FakeWarehouse>();
  auto full = std::make_shared<std::atomic<bool>>(false);
  server->on("ExecuteStatement", [full](const Call& c) {
    auto r = engines::tcli::testing::finished_statement();
    if (*full && c.statement() == statement_of(50)) {
      r.direct_results->operation_status->operation_state = 5;
      r.direct_results->operation_status->display_message = "the table is full";
    }
    return engines::tcli::testing::ok(c, r);
  });
  settings::DatabricksConfig d;
  d.protocol = settings::HttpProtocol::Http;
  d.host = "127.0.0.1";
  d.port = static_cast<std::uint16_t>(server->port());
  d.http_path = "/sql/1.0/warehouses/w";
  d.auth.value = settings::DatabricksAuth::Token{"dapi-token"};
  return {settings::to_json(ConnectionConfig::make<ConnectionKind::Databricks>(d)),
          [server] {
            std::vector<std::size_t> sizes;
            for (const auto& text : server->statements())
              if (text.starts_with("INSERT INTO t")) sizes.push_back(rows_in(text));
            return sizes;
          },
          [full] { *full = true; },
          [server] {
            const auto methods = server->methods();
            return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), "OpenSession"));
          },
          0,
          {},
          {server, full}};
}

struct Row {
  const char* name;
  Fake (*make)(Harness&);
};
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}
const Row kHttpEngines[] = {
    {"ClickHouse", fake_clickhouse},
    {"Databend", fake_databend},
    {"BigQuery", fake_bigquery},
    {"Trino", fake_trino_family<ConnectionKind::Trino, settings::TrinoConfig>},
    {"Presto", fake_trino_family<ConnectionKind::Presto, settings::PrestoConfig>},
};
const Row kEngines[] = {{"MsSql", fake_mssql}, {"Kestrune", fake_kestrune},
                        {"Turso", fake_turso}, {"Rqlite", fake_rqlite},
                        {"D1", fake_d1},       {"Databricks", fake_databricks},
                        kHttpEngines[0],       kHttpEngines[1],
                        kHttpEngines[2],       kHttpEngines[3],
                        kHttpEngines[4]};

class BatchInsertFakes : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    fake = GetParam().make(h);
    ASSERT_EQ(h.ok("connect", R"({"config":)" + fake.config + "}", "w"), "null");
  }
  void TearDown() override { h.ok("close", "{}", "w"); }
  std::string insert(std::uint64_t count) {
    return h
        .call("sql_batch_insert",
              R"({"options":{"entry":"t","columns":)" + kColumns + R"(,"count":)" + std::to_string(count) +
                  "}}",
              "w")
        .ok();
  }

  Harness h;
  Fake fake;
};

TEST_P(BatchInsertFakes, StatementsOfAHundredRowsOnTheEnginesConnection) {
  const std::size_t window = fake.sessions();
  EXPECT_EQ(insert(0), "null");
  EXPECT_TRUE(fake.inserts().empty());
  EXPECT_EQ(fake.sessions(), window + fake.sessions_per_batch);  // opened even for no row

  EXPECT_EQ(insert(250), "null");
  EXPECT_EQ(fake.inserts(), (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(fake.sessions(), window + 2 * fake.sessions_per_batch);
}

TEST_P(BatchInsertFakes, TheThirdStatementFailsWithTheEnginesText) {
  fake.fail_third();
  const auto answer = insert(250);
  EXPECT_NE(answer.find("the table is full"), std::string::npos) << answer;
  if (fake.concurrent) {
    // The other two were in flight with it: they may have been abandoned before they were sent.
    EXPECT_EQ(fake.inserts().back(), 50u);
    // Only the runs that answered before the failure are counted.
    if (answer.find("\nRows inserted before the failure: ") != std::string::npos) {
      EXPECT_LE(std::stoull(answer.substr(answer.rfind(": ") + 2)), 200u) << answer;
    }
    return;
  }
  EXPECT_EQ(fake.inserts(), (std::vector<std::size_t>{100, 100, 50}));
  if (fake.stored_rows) {
    EXPECT_TRUE(answer.ends_with("\nRows inserted before the failure: 200")) << answer;
    EXPECT_EQ(fake.stored_rows(), 200);  // the first two stay, nothing rolled back
    return;
  }
  // The services run the three side by side: which one fails depends on the order they reach the server, and
  // the count is the rows of those known to have gone in before the others were abandoned.
  if (answer.find("\nRows inserted before the failure: ") != std::string::npos) {
    EXPECT_LE(std::stoull(answer.substr(answer.rfind(": ") + 2)), 200u) << answer;
  }
}

// Twenty statements of one batch run side by side on the HTTP engines, never more than the arm allows, and
// none of them in the window's ClickHouse session (which would refuse all but one).
class HttpBatchInsertFakes : public BatchInsertFakes {};

TEST_P(HttpBatchInsertFakes, StatementsRunTogether) {
  EXPECT_EQ(insert(20 * db::kBatchInsertChunkRows), "null");
  EXPECT_EQ(fake.inserts(), std::vector<std::size_t>(20, 100));
  if (GetParam().make != fake_bigquery) {
    const auto* f = static_cast<const HttpFake*>(fake.keep.front().get());
    EXPECT_GT(f->busiest.load(), 1);
    EXPECT_LE(f->busiest.load(), static_cast<int>(db::kConcurrentChunkRuns));
  }
  EXPECT_EQ(fake.sessions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, BatchInsertFakes, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Engines, HttpBatchInsertFakes, ::testing::ValuesIn(kHttpEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::commands
