// The sql_query reply of one BigQuery statement written raw to OUT, as qx-invoke --raw writes it: the core's
// connect and sql_query reply, with the REST base and the token endpoint at a local fake over TLS, which
// qx-invoke cannot be pointed at. KEY is a PEM private key for the service account, CA the fake's
// certificate. Usage: qx-bench-bigquery-reply PORT KEY CA OUT
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/engines/bigquery.h"
#include "support/runtime.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: qx-bench-bigquery-reply PORT KEY CA OUT\n";
    return 2;
  }
  const std::string origin = std::string("https://127.0.0.1:") + argv[1];
  std::stringstream pem, ca;
  pem << std::ifstream(argv[2]).rdbuf();
  ca << std::ifstream(argv[3]).rdbuf();
  const nlohmann::json key = {{"type", "service_account"},
                              {"project_id", "p1"},
                              {"private_key_id", "k1"},
                              {"private_key", pem.str()},
                              {"client_email", "bench@example.test"},
                              {"token_uri", origin + "/token"}};
  qx::engines::BigQueryEndpoints endpoints;
  endpoints.api_base = origin + "/bigquery/v2";
  endpoints.http.trusted_roots_pem = ca.str();
  qx::db::set_bigquery_endpoints(std::move(endpoints));
  qx::settings::BigQueryConfig config;
  config.auth.value = qx::settings::BigQueryAuth::JsonKey{key.dump()};
  qx::Runtime runtime;
  try {
    auto c = runtime.block_on(qx::db::database_connect(
        runtime, qx::settings::ConnectionConfig::make<qx::settings::ConnectionKind::BigQuery>(config)));
    const auto reply = runtime.block_on(qx::db::database_query_reply(c, "SELECT * FROM bench"));
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(reply.data()), static_cast<std::streamsize>(reply.size()));
    std::cout << "bytes " << reply.size() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "qx-bench-bigquery-reply: " << e.what() << "\n";
    return 1;
  }
}
