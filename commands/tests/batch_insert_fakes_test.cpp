// sql_batch_insert through the router on the engines tested against servers of our own: the fake SQL Server
// (scripted replies, a client of its own per batch), the Kestrune test server (SQLite behind the protocol,
// the stored connection) and the fake Databricks warehouse (the stored session). One table row per engine
// says how to reach it, what its server saw, and how to make the third statement of a batch fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "batch-insert/statement.h"
#include "commands/tests/harness.h"
#include "database/batch_insert.h"
#include "database/connect.h"
#include "database/dispatch.h"
#include "database/settings/write.h"
#include "engines/databricks/testing/fake_warehouse.h"
#include "net/tests/cert_factory.h"
#include "services/kestrune/tests/server/server.h"
#include "tds/tests/fake_server.h"
#include "tds/tests/tokens.h"

namespace qx::commands {
namespace {

using testing::Harness;
using settings::ConnectionConfig;
using settings::ConnectionKind;

// Every row the same literal, so that the statements of one size are one text the fake can script.
const std::string kColumns = R"([{"name":"a","values":[{"type":"Custom","options":{"value":"7","raw":true}}]}])";

std::string statement_of(std::uint64_t rows) {
  db::InsertStatementChunks chunks(batch::split_insert_columns("t", {{"a", {batch::Custom{"7", true}}}}), rows);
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
};

Fake fake_mssql(Harness& h) {
  setenv("XDG_DATA_HOME", h.folder.path().c_str(), 1);  // certificates pinned on first use go there
  auto ca = std::make_shared<net::testing::TestCa>();
  auto pem = ca->issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  tds::testing::FakeTdsServer::Options o;
  o.certificate_pem = pem.certificate;
  o.key_pem = pem.key;
  auto server = std::make_shared<tds::testing::FakeTdsServer>(o);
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
  auto run = [&h, setup](std::string sql) { h.runtime.block_on(db::database_execute(setup, std::move(sql))); };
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
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
const Row kEngines[] = {{"MsSql", fake_mssql}, {"Kestrune", fake_kestrune}, {"Databricks", fake_databricks}};

class BatchInsertFakes : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    fake = GetParam().make(h);
    ASSERT_EQ(h.ok("connect", R"({"config":)" + fake.config + "}", "w"), "null");
  }
  void TearDown() override { h.ok("close", "{}", "w"); }
  std::string insert(std::uint64_t count) {
    return h.call("sql_batch_insert",
                  R"({"options":{"entry":"t","columns":)" + kColumns + R"(,"count":)" + std::to_string(count) + "}}",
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
  EXPECT_EQ(fake.inserts(), (std::vector<std::size_t>{100, 100, 50}));
  if (fake.stored_rows) {
    EXPECT_EQ(fake.stored_rows(), 200);
  }  // the first two stay, nothing rolled back
}

INSTANTIATE_TEST_SUITE_P(Engines, BatchInsertFakes, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::commands
