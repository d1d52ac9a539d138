// Every HTTP engine family against servers that misbehave: an endless, garbage or gzip-bomb body, an endless
// refusal, a silent server, a trickle, a hang-up mid-request. Each connection test fails, soon and at bounded
// memory, with the engine's own error; closing a window's connection ends its statement in flight.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <span>
#include <utility>
#include <vector>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/engines/bigquery.h"
#include "db/store.h"
#include "engines/testing/fake_bigquery.h"
#include "engines/testing/hostile_http_server.h"
#include "net/http_limits.h"
#include "support/runtime.h"

namespace qx::db {
namespace {

using engines::testing::HostileHttpServer;
using engines::testing::Hostility;
using settings::ConnectionConfig;
using settings::ConnectionKind;
using std::chrono::steady_clock;

// Small limits, so that each misbehaviour shows within a second or two.
net::HttpLimits small_limits() {
  net::HttpLimits l;
  l.connect_timeout = std::chrono::seconds(1);
  l.reply_timeout = std::chrono::seconds(2);
  l.low_speed_bytes = 64;
  l.low_speed_window = std::chrono::seconds(1);
  l.max_body = 4 << 20;
  l.max_error_body = 4 << 10;
  return l;
}

std::uint16_t port_of(const HostileHttpServer& s) {
  return s.port();
}

template <ConnectionKind K, class Record>
ConnectionConfig host_port(const HostileHttpServer& s) {
  Record c;
  c.host = "127.0.0.1";
  c.port = port_of(s);
  return ConnectionConfig::make<K>(c);
}

// The servers of one misbehaviour: plain HTTP, HTTPS, and HTTPS that issues tokens and misbehaves after.
struct Servers {
  HostileHttpServer& http;
  HostileHttpServer& https;
  HostileHttpServer& https_after_token;
};

struct Family {
  const char* name;
  std::function<ConnectionConfig(const HostileHttpServer&)> config;
  HostileHttpServer& (*server)(const Servers&) = [](const Servers& s) -> HostileHttpServer& {
    return s.http;
  };
};

// The certificate authority the HTTPS servers' certificates come from, trusted by the BigQuery client only.
const net::testing::TestCa& test_ca() {
  static const net::testing::TestCa ca;
  return ca;
}
net::testing::PemPair loopback_certificate() {
  return test_ca().issue("127.0.0.1", {"IP:127.0.0.1"});
}

// A service-account key whose token endpoint is `origin`'s: the first request meets it.
ConnectionConfig bigquery_at(const std::string& origin) {
  settings::BigQueryConfig c;
  c.project_id = "p1";
  nlohmann::json key = {
      {"type", "service_account"},      {"client_email", "reader@example.test"},
      {"private_key_id", "k1"},         {"private_key", engines::testing::RsaTestKey::shared().private_pem},
      {"token_uri", origin + "/token"}, {"project_id", "p1"}};
  c.auth.value = settings::BigQueryAuth::JsonKey{key.dump()};
  return ConnectionConfig::make<ConnectionKind::BigQuery>(c);
}

const std::vector<Family>& families() {
  static const std::vector<Family> table = {
      {"ClickHouse", host_port<ConnectionKind::ClickHouse, settings::ClickHouseConfig>},
      {"Databend", host_port<ConnectionKind::Databend, settings::DatabendConfig>},
      {"Trino", host_port<ConnectionKind::Trino, settings::TrinoConfig>},
      {"Presto", host_port<ConnectionKind::Presto, settings::PrestoConfig>},
      {"Rqlite", host_port<ConnectionKind::Rqlite, settings::RqliteConfig>},
      {"Databricks",
       [](const HostileHttpServer& s) {
         settings::DatabricksConfig c;
         c.protocol = settings::HttpProtocol::Http;
         c.host = "127.0.0.1";
         c.port = s.port();
         c.http_path = "/sql/1.0/warehouses/w";
         c.auth.value = settings::DatabricksAuth::Token{"dapi-secret"};
         return ConnectionConfig::make<ConnectionKind::Databricks>(c);
       }},
      // BigQuery refuses a token endpoint that is not HTTPS. Its REST base is the server that issues tokens.
      {"BigQuery token", [](const HostileHttpServer& s) { return bigquery_at(s.origin()); },
       [](const Servers& s) -> HostileHttpServer& { return s.https; }},
      {"BigQuery query", [](const HostileHttpServer& s) { return bigquery_at(s.origin()); },
       [](const Servers& s) -> HostileHttpServer& { return s.https_after_token; }},
      {"Turso",
       [](const HostileHttpServer& s) {
         settings::TursoConfig c;
         c.database.value = settings::TursoDatabaseConfig::Remote{s.origin(), "token"};
         return ConnectionConfig::make<ConnectionKind::Turso>(c);
       }},
      {"Cloudflare D1",
       [](const HostileHttpServer& s) {
         settings::CloudflareD1Config c;
         c.account_id = "acc";
         c.database_id = "db";
         c.api_token = "token";
         c.api_origin = s.origin();
         return ConnectionConfig::make<ConnectionKind::CloudflareD1>(c);
       }},
      {"Workers Analytics Engine",
       [](const HostileHttpServer&) {
         settings::WorkersAnalyticsEngineConfig c;
         c.account_id = "acc";
         c.api_token = "token";
         return ConnectionConfig::make<ConnectionKind::WorkersAnalyticsEngine>(c);
       }},
      {"R2 SQL",
       [](const HostileHttpServer&) {
         settings::R2SqlConfig c;
         c.account_id = "acc";
         c.bucket_name = "bucket";
         c.api_token = "token";
         return ConnectionConfig::make<ConnectionKind::R2Sql>(c);
       }},
      {"Cloudflare Workers KV",
       [](const HostileHttpServer&) {
         settings::CloudflareKvConfig c;
         c.account_id = "acc";
         c.api_token = "token";
         return ConnectionConfig::make<ConnectionKind::CloudflareWorkersKV>(c);
       }},
      {"S3",
       [](const HostileHttpServer& s) {
         settings::S3Config c;
         c.access_key = "AKIDEXAMPLE";
         c.secret_key = "secret";
         c.endpoint = s.origin();
         return ConnectionConfig::make<ConnectionKind::S3>(c);
       }},
  };
  return table;
}

std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

class HostileHttp : public ::testing::Test {
 protected:
  void SetUp() override { net::set_standard_http_limits(small_limits()); }
  void TearDown() override {
    net::set_standard_http_limits({});
    set_bigquery_endpoints({});
    ::unsetenv("QX_CLOUDFLARE_API_ORIGIN");
    ::unsetenv("QX_CLOUDFLARE_API_ORIGIN");
  }
  void point_services_at(const HostileHttpServer& server) {
    ::setenv("QX_CLOUDFLARE_API_ORIGIN", server.origin().c_str(), 1);
    ::setenv("QX_CLOUDFLARE_API_ORIGIN", server.origin().c_str(), 1);
  }
  // BigQuery's REST base at `origin`, whose certificate it trusts if the test CA issued it; its token
  // endpoint comes from the key. Takes the standard limits as they are now.
  void point_bigquery_at(const std::string& origin) {
    engines::BigQueryEndpoints endpoints;
    endpoints.api_base = origin + "/bigquery/v2";
    endpoints.http.trusted_roots_pem = test_ca().certificate_pem();
    set_bigquery_endpoints(endpoints);
  }
  // The test's error text, or "no error".
  std::string test_error(ConnectionConfig config) {
    try {
      rt.block_on(database_test(rt, std::move(config)));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  // Every family's test (or only the named ones) at once against servers that misbehave so: each one's error
  // text and time, in the families' order.
  std::vector<std::pair<std::string, steady_clock::duration>> every_family_against(
      Hostility hostility, std::span<const std::string> only = {}) {
    HostileHttpServer server(hostility);
    HostileHttpServer https_server(hostility, loopback_certificate());
    HostileHttpServer after_token(hostility, loopback_certificate(), true);
    const Servers servers{server, https_server, after_token};
    point_services_at(server);
    point_bigquery_at(after_token.origin());
    std::vector<std::future<std::pair<std::string, steady_clock::duration>>> runs;
    for (const auto& family : families()) {
      if (!only.empty() && std::find(only.begin(), only.end(), family.name) == only.end()) continue;
      const auto config = family.config(family.server(servers));
      runs.push_back(std::async(std::launch::async, [&, config]() mutable {
        const auto start = steady_clock::now();
        auto text = test_error(std::move(config));
        return std::pair{std::move(text), steady_clock::now() - start};
      }));
    }
    std::vector<std::pair<std::string, steady_clock::duration>> outcomes;
    for (auto& run : runs) outcomes.push_back(run.get());
    return outcomes;
  }

  Runtime rt{4, 2};
};

// Each family's test, all at once against one server per misbehaviour: every one fails with its own error,
// well within a bound far above the limits (the machine may be busy), and memory stays far below the body.
TEST_F(HostileHttp, EveryFamilyFailsSoonAgainstEveryMisbehaviour) {
  for (const Hostility hostility : engines::testing::kHostilities) {
    const auto outcomes = every_family_against(hostility);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const auto& [text, took] = outcomes[i];
      const auto label = std::string(families()[i].name) + " / " + std::string(hostility_name(hostility));
      EXPECT_NE(text, "no error") << label;
      EXPECT_LT(took, std::chrono::seconds(60)) << label << ": " << text;
      EXPECT_LE(text.size(), 4200u) << label;
      // A refusal's body is read only as far as an error text keeps, never to the body bound.
      if (hostility == Hostility::EndlessRefusal) {
        EXPECT_EQ(text.find("the reply body is longer than the limit of " +
                            std::to_string(small_limits().max_body)),
                  std::string::npos)
            << label << ": " << text.substr(0, 300);
      }
      std::cout << label << ": " << text << "\n";
    }
  }
  // The bodies are endless; what was held is a few MiB each. AddressSanitizer's quarantine and shadow add
  // their own share, still far below what an unbounded body reaches in these seconds.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::uint64_t kPeakKib = 2048u * 1024u;
#else
  constexpr std::uint64_t kPeakKib = 1024u * 1024u;
#endif
  EXPECT_LT(peak_rss_kib(), kPeakKib);
}

// On every kind that reads its reply while it arrives, a bomb meets the body bound's own error past the 64
// MiB that a paused curl would hold of what one network read decodes into (a quarter of a MiB of it makes a
// quarter of a GiB). The connect time-out is roomy: the machine may be busy decoding.
TEST_F(HostileHttp, AGzipBombMeetsTheBodyBound) {
  auto limits = small_limits();
  limits.connect_timeout = std::chrono::seconds(30);
  limits.max_body = 72 << 20;
  net::set_standard_http_limits(limits);
  const std::string streamed[] = {"ClickHouse", "Databend", "Trino",         "Presto",
                                  "Rqlite",     "Turso",    "Cloudflare D1", "Workers Analytics Engine",
                                  "R2 SQL"};
  const auto outcomes = every_family_against(Hostility::GzipBomb, streamed);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& text = outcomes[i].first;
    EXPECT_NE(text.find("the reply body is longer than the limit of " + std::to_string(limits.max_body)),
              std::string::npos)
        << streamed[i] << ": " << text.substr(0, 300);
  }
}

// Over TLS a silent server never finishes the handshake: the connect time-out ends the request, long before
// the reply time-out.
TEST_F(HostileHttp, SilentTlsServerFailsAtTheConnectTimeout) {
  auto limits = small_limits();
  limits.reply_timeout = std::chrono::minutes(10);
  net::set_standard_http_limits(limits);
  HostileHttpServer server(Hostility::Silent);
  settings::ClickHouseConfig clickhouse;
  settings::DatabendConfig databend;
  clickhouse.host = databend.host = "127.0.0.1";
  clickhouse.port = databend.port = server.port();
  clickhouse.protocol = databend.protocol = settings::HttpProtocol::Https;
  const std::string https_origin = "https://127.0.0.1:" + std::to_string(server.port());
  point_bigquery_at(https_origin);
  for (auto config :
       {ConnectionConfig::make<ConnectionKind::ClickHouse>(clickhouse),
        ConnectionConfig::make<ConnectionKind::Databend>(databend), bigquery_at(https_origin)}) {
    const auto start = steady_clock::now();
    const auto text = test_error(std::move(config));
    EXPECT_NE(text.find("kind=timeout"), std::string::npos) << text;
    EXPECT_LT(steady_clock::now() - start, std::chrono::minutes(2)) << text;
  }
}

// Runs `sql` on a window's connection to `config` until `server` has accepted `in_flight_at` connections,
// checks that it is still in flight a while later, closes the connection and returns what the statement
// ended with.
std::string outcome_after_close(Runtime& rt, const HostileHttpServer& server, int in_flight_at,
                                const ConnectionConfig& config, const std::string& sql) {
  ConnectionStore store;
  rt.block_on(store.connect("w", [&]() { return database_connect(rt, config); }));
  auto connection = rt.block_on(store.get("w"));
  auto outcome = std::make_shared<std::promise<std::string>>();
  auto done = outcome->get_future();
  rt.spawn(while_open(connection, database_execute(connection, sql)), [outcome](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
      outcome->set_value("no error");
    } catch (const std::exception& error) {
      outcome->set_value(error.what());
    }
  });
  while (server.connections() < in_flight_at) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done.wait_for(std::chrono::seconds(4)), std::future_status::timeout);
  rt.block_on(store.remove("w"));
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "still running";
  return done.get();
}

// A statement may run as long as it needs (no reply time-out for ClickHouse statements), but closing the
// window's connection ends it at once: still in flight far past the reply time-out, it ends at the close.
TEST_F(HostileHttp, ClosingTheConnectionEndsAStatementInFlight) {
  HostileHttpServer server(Hostility::Silent);
  const auto config = host_port<ConnectionKind::ClickHouse, settings::ClickHouseConfig>(server);
  EXPECT_EQ(outcome_after_close(rt, server, 1, config, "SELECT sleep(3600)"),
            "Database connection has been cancelled");
}

// BigQuery over HTTPS: the token is issued, the query is in and never answered; with a reply time-out far
// away, closing the connection is what ends the statement.
TEST_F(HostileHttp, ClosingABigQueryConnectionEndsItsQueryInFlight) {
  auto limits = small_limits();
  limits.reply_timeout = std::chrono::minutes(10);
  net::set_standard_http_limits(limits);
  HostileHttpServer server(Hostility::Silent, loopback_certificate(), true);
  point_bigquery_at(server.origin());
  // The second connection is the query's: the token's closes after its reply.
  EXPECT_EQ(outcome_after_close(rt, server, 2, bigquery_at(server.origin()), "SELECT 1"),
            "Database connection has been cancelled");
}

}  // namespace
}  // namespace qx::db
