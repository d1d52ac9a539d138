#pragma once
// The BigQuery client: each statement one jobs.query call of the REST API, authenticated with a service
// account's tokens; the schemata marker answered from datasets.list. Copies share everything.

#include <asio.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engines/bigquery/service_account.h"
#include "httpsql/http_common.h"
#include "httpsql/json_reply.h"
#include "net/http_client.h"
#include "result/value.h"

namespace qx::engines {

enum class BigQueryErrorKind {
  Auth,
  ClientSetup,
  Request,
  MissingProjectId,
  JsonKeyRequired,
  QueryNotCompleted
};
using BigQueryError = httpsql::EngineError<BigQueryErrorKind>;

// The text the database window sends to learn the project's datasets.
inline constexpr std::string_view kBigQuerySchemataMarker =
    "__QUARNETIX_BIGQUERY_CALL_INFORMATION_SCHEMA.SCHEMATA";

// Where the client goes: the REST base and, when given, the token endpoint in place of the key's. Tests
// point both at fakes and add their certificate authority to `http`.
struct BigQueryEndpoints {
  std::string api_base = "https://bigquery.googleapis.com/bigquery/v2";
  std::optional<std::string> token_uri;
  net::HttpClientOptions http;
};

struct BigQueryClient {
  net::HttpClient http;
  std::shared_ptr<ServiceAccountTokens> tokens;
  std::shared_ptr<const std::string> api_base;
  std::shared_ptr<const std::string> project_id;
  std::shared_ptr<const std::optional<std::string>> dataset;
};

// One field of a result schema, with the sub-fields of a record.
struct BigQueryField {
  std::string name;
  std::string type;
  std::optional<std::vector<BigQueryField>> fields;
};

// Builds the client; sends nothing. Throws BigQueryError (Auth, ClientSetup, MissingProjectId).
BigQueryClient bigquery_connect(asio::any_io_executor executor, const std::string& key_text,
                                std::optional<std::string> project_id, std::optional<std::string> dataset,
                                BigQueryEndpoints endpoints = {});
// Runs one statement, or lists the datasets for the marker. Throws BigQueryError (Request,
// QueryNotCompleted).
asio::awaitable<result::QueryResult> bigquery_query(BigQueryClient client, std::string sql);
// The same with the rows written into `rows` as the reply is read; the result holds no rows.
asio::awaitable<result::QueryResult> bigquery_query_into(BigQueryClient client, std::string sql,
                                                         result::RowSink& rows);

// The jobs.query body: 17 keys in their order, written compactly.
std::string bigquery_request_body(const std::string& sql, const std::string& project_id,
                                  const std::optional<std::string>& dataset);
// A nested cell (null, string, array of cells, record) as text, by its column's type and sub-fields.
std::string format_bigquery_value(const nlohmann::json& value, std::string_view type,
                                  const std::vector<BigQueryField>* fields);
// One top-level cell by its field.
result::SqlValue bigquery_cell(const nlohmann::json& value, const BigQueryField& field);

}  // namespace qx::engines
