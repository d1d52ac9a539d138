/*
 * Runs SQL through BigQuery's REST API and turns the JSON replies into typed results.
 * bigquery_connect builds a client from a service account key; bigquery_query returns the rows
 * inside its result, while bigquery_query_into hands them to a sink, as the reply arrives if the
 * schema comes before the rows. Both answer a text that starts with the schemata marker with a
 * dataset listing instead. Requests get their token in authorized, replies are checked by
 * checked_fields, and cells are converted by bigquery_cell. Token, transport and reply failures
 * are reported as request failures, an unfinished job under a kind of its own.
 */
#include "engines/bigquery/bigquery_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "engines/numbers.h"
#include "httpsql/json_value.h"
#include "httpsql/streamed_reply.h"
#include "json/error.h"
#include "json/text_source.h"
#include "net/url_encode.h"
#include "query/pretty_json.h"
#include "support/ascii.h"
#include "support/base64.h"

namespace qx::engines {
namespace {

BigQueryError request_failure(std::string text) {
  return {BigQueryErrorKind::Request, std::move(text)};
}

// Scalars of these types are written without quotes inside arrays and structs: the text 12 stays
// 12 under INTEGER but becomes "12" under NUMERIC. The names are compared in upper case, as the
// schema gives them, not as result_columns lowers them.
bool bare_type(std::string_view type) {
  return type == "INTEGER" || type == "INT64" || type == "FLOAT" || type == "FLOAT64" || type == "BOOLEAN" ||
         type == "BOOL";
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// A cell's value: {"v": value}; anything else stands for itself.
const nlohmann::json& cell_value(const nlohmann::json& cell) {
  // The result is a reference, so a cell without "v" needs a null that outlives the call. In the
  // other cases it points into the cell, which must stay alive while the value is used.
  static const nlohmann::json null;
  if (!cell.is_object()) return cell;
  auto it = cell.find("v");
  return it == cell.end() ? null : *it;
}

// Appends a value as readable text, calling itself for nested ones. An array passes its own type
// and fields on to its elements; a struct pairs its members with the fields by position. With
// fields a INTEGER and b STRING, {"f":[{"v":"1"},{"v":"x"}]} becomes {"a": 1, "b": "x"}.
void write_value(std::string& out, const nlohmann::json& value, std::string_view type,
                 const std::vector<BigQueryField>* fields) {
  if (value.is_null()) {
    out += "null";
  } else if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (bare_type(type)) {
      out += s;
    } else {
      append_quoted(out, s);
    }
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      write_value(out, cell_value(value[i]), type, fields);
    }
    out += ']';
  } else if (value.is_object() && value.contains("f") && value["f"].is_array()) {
    const auto& members = value["f"];
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += ", ";
      // A member with no field at its position, or a struct that came without fields, is written
      // under the name Unknown and as a STRING.
      const BigQueryField* field = fields && i < fields->size() ? &(*fields)[i] : nullptr;
      append_quoted(out, field ? field->name : "Unknown");
      out += ": ";
      write_value(out, cell_value(members[i]), field ? field->type : "STRING",
                  field && field->fields ? &*field->fields : nullptr);
    }
    out += '}';
  } else {
    // Numbers, booleans and objects without an "f" list land here. The replace handler puts a
    // substitute character for invalid UTF-8, where the default one would throw.
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

// ---- Replies, read whole through the strict reader (its depth limit applies), then checked ----

nlohmann::json read_reply(const std::string& body, const std::string& url) {
  try {
    json::TextSource source(body);
    auto value = httpsql::read_json_value(source);
    source.finish();
    // Thrown inside the try, so a reply of the wrong shape takes the same path as unreadable JSON
    // and its error carries the URL too.
    if (!value.is_object()) throw json::Error::invalid_type("a value", "a map");
    return value;
  } catch (const json::Error& e) {
    throw request_failure(httpsql::http_error_text(net::HttpError::decode(e, url)));
  }
}

// Reports a reply that parsed but lacks something needed, worded as a decode error of that URL. It
// does not return, so callers go on to use the member they have just checked.
[[noreturn]] void malformed(const std::string& what, const std::string& url) {
  throw request_failure(httpsql::http_error_text(net::HttpError::decode(json::Error::syntax(what), url)));
}

// One bad entry fails the whole list, at whatever level it sits. A "fields" member that is null
// counts as absent, while an empty list gives a field with an empty list of members.
std::vector<BigQueryField> read_fields(const nlohmann::json& list, const std::string& url, int depth = 0) {
  if (!list.is_array()) malformed("schema fields must be a list", url);
  std::vector<BigQueryField> out;
  out.reserve(list.size());
  for (const auto& f : list) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("type") ||
        !f["type"].is_string())
      malformed("a schema field needs a name and a type", url);
    BigQueryField field{f["name"].get<std::string>(), f["type"].get<std::string>(), std::nullopt};
    if (f.contains("fields") && !f["fields"].is_null())
      field.fields = read_fields(f["fields"], url, depth + 1);
    out.push_back(std::move(field));
  }
  return out;
}

// The count may come as a number or as decimal text: "12" gives 12, "-1" is raised to 0, and text
// that is no integer gives no count at all.
std::optional<std::uint64_t> affected_rows(const nlohmann::json& v) {
  std::optional<std::int64_t> n;
  if (v.is_number_integer()) n = v.get<std::int64_t>();
  // An unsigned number also passes the integer test above. Returning it here keeps a count beyond
  // the signed range from being read as negative and raised to 0.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_string()) n = decimal_integer<std::int64_t>(v.get_ref<const std::string&>());
  if (!n) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*n, 0));
}

// The failure a non-2xx reply reports: the API's own words where it gives them, {"error": {"message": ...}}.
BigQueryError refusal(const net::HttpResponse& response, const std::string& body) {
  try {
    json::TextSource source(body);
    auto value = httpsql::read_json_value(source);
    source.finish();
    if (value.is_object() && value.contains("error") && value["error"].is_object() &&
        value["error"].contains("message") && value["error"]["message"].is_string())
      return request_failure(value["error"]["message"].get<std::string>());
  } catch (const json::Error&) {
  }
  // Reached when the body is not JSON or holds no message text; the HTTP status then has to
  // explain the failure.
  return request_failure(httpsql::http_error_text(response.status_error()));
}

// The request with the bearer token of the client's service account.
asio::awaitable<net::HttpRequest> authorized(const BigQueryClient& client, net::HttpRequest request) {
  std::string token;
  try {
    auto asking = client.tokens->token();
    token = co_await std::move(asking);
  } catch (const TokenError& e) {
    // A token that cannot be had is a request failure, since it shows up while a query runs. A key
    // that cannot be read is reported by bigquery_connect as an Auth error.
    throw request_failure(std::string("token source failed: ") + e.what());
  }
  request.headers.emplace_back("Authorization", "Bearer " + token);
  // The listing's requests have no body and so get no content type; a query's JSON body does.
  if (request.body) request.headers.emplace_back("Content-Type", "application/json");
  co_return request;
}

// A REST call: the reply's JSON object on a 2xx status, else the failure the caller reports.
asio::awaitable<nlohmann::json> call(const BigQueryClient& client, net::HttpRequest request) {
  auto authorizing = authorized(client, std::move(request));
  request = co_await std::move(authorizing);
  try {
    auto sending = client.http.send(std::move(request));
    net::HttpResponse response = co_await std::move(sending);
    // A refusal's body is read only as far as its error text keeps.
    auto reading = response.success() ? response.text() : response.error_text();
    const std::string body = co_await std::move(reading);
    // The status is acted on after the body has been read, because refusal looks for the API's
    // message in it.
    if (!response.success()) throw refusal(response, body);
    co_return read_reply(body, response.url());
  } catch (const net::HttpError& e) {
    throw request_failure(httpsql::http_error_text(e));
  }
}

// The project ID is encoded as one path component, so a slash in it cannot begin a new segment.
// The rest is appended as it stands and has to bring its own leading slash.
std::string project_url(const BigQueryClient& client, std::string_view rest) {
  return *client.api_base + "/projects/" +
         net::percent_encode(*client.project_id, net::EncodeSet::Component) + std::string(rest);
}

// Gathers the project's datasets over as many pages as the API sends, one row per dataset, with
// the client's own dataset repeated in the first column. That column is an empty text when the
// client has none.
asio::awaitable<result::QueryResult> list_datasets(BigQueryClient client) {
  result::QueryResult result;
  result.columns = {{"current_dataset", "String"}, {"dataset", "String"}};
  const std::string current = client.dataset->value_or("");
  std::optional<std::string> page;
  do {
    net::HttpRequest request;
    request.url = project_url(client, "/datasets");
    if (page) {
      std::string query;
      net::append_form_pair(query, "pageToken", *page);
      request.url += "?" + query;
    }
    // Copied because the request is moved into the call below, while the checks on the reply still
    // need the URL for their errors.
    const std::string url = request.url;
    auto calling = call(client, std::move(request));
    nlohmann::json reply = co_await std::move(calling);
    if (!reply.contains("datasets") || !reply["datasets"].is_array())
      malformed("missing field `datasets`", url);
    for (const auto& d : reply["datasets"]) {
      const nlohmann::json* id = nullptr;
      if (d.is_object() && d.contains("datasetReference") && d["datasetReference"].is_object() &&
          d["datasetReference"].contains("datasetId") && d["datasetReference"]["datasetId"].is_string())
        id = &d["datasetReference"]["datasetId"];
      if (!id) malformed("a dataset needs datasetReference.datasetId", url);
      result.rows.push_back({result::SqlValue(current), result::SqlValue(id->get<std::string>())});
    }
    // The token is cleared first, so a reply without a new one ends the loop. With two pages, the
    // first request has no token, its reply names T, the second asks for pageToken=T, and its
    // reply names none.
    page.reset();
    if (reply.contains("nextPageToken") && reply["nextPageToken"].is_string())
      page = reply["nextPageToken"].get<std::string>();
  } while (page);
  co_return result;
}

// A float text; one beyond the 64-bit range rounds to an infinity (or zero), as the server means it.
std::optional<double> float_value(const std::string& text) {
  // The second parse tells a number out of range from text that is no number. "1e400" is consumed
  // whole with a range error, so strtod turns it into infinity; "abc" gives no value.
  if (auto v = decimal_float<double>(text)) return v;
  std::string_view digits = text;
  // from_chars accepts no plus sign, so the sign is cut off for this test. strtod later gets the
  // full text, which makes "-1e400" negative infinity.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  double ignored = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), ignored, std::chars_format::general);
  if (digits.empty() || ec != std::errc::result_out_of_range || end != digits.data() + digits.size())
    return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::string format_bigquery_value(const nlohmann::json& value, std::string_view type,
                                  const std::vector<BigQueryField>* fields) {
  std::string out;
  write_value(out, value, type, fields);
  return out;
}

// Converts one cell by its field's type. Scalars arrive as strings, and one that does not fit its
// type is kept as text instead of failing the query: "42" under INTEGER becomes the integer 42,
// "4x" stays "4x". Arrays and structs become a single text through format_bigquery_value.
result::SqlValue bigquery_cell(const nlohmann::json& value, const BigQueryField& field) {
  if (value.is_null()) return {};
  if (!value.is_string())
    return result::SqlValue(
        format_bigquery_value(value, field.type, field.fields ? &*field.fields : nullptr));
  std::string text = value.get<std::string>();
  const std::string_view type = field.type;
  if (type == "INTEGER" || type == "INT64") {
    if (auto n = decimal_integer<std::int64_t>(text)) return result::SqlValue(*n);
  } else if (type == "FLOAT" || type == "FLOAT64") {
    if (auto n = float_value(text)) return result::SqlValue(*n);
  } else if (type == "BOOLEAN" || type == "BOOL") {
    if (text == "true" || text == "false") return result::SqlValue(text == "true");
  } else if (type == "BYTES") {
    // Bytes arrive as base64 text: "AAH/" becomes the three bytes 0, 1 and 255.
    if (auto bytes = base64_decode(text))
      return result::SqlValue(result::SqlBytes(bytes->begin(), bytes->end()));
  } else if (type == "JSON") {
    // JSON is parsed to be laid out again. Parsing leaves the text itself untouched, so one that
    // does not parse can still be returned as it came.
    try {
      json::TextSource source(text);
      auto parsed = httpsql::read_json_value(source);
      source.finish();
      return result::SqlValue(query::pretty_json(std::move(parsed)));
    } catch (const json::Error&) {
    }
  }
  return result::SqlValue(std::move(text));
}

// Puts the request together as text, so its members keep this fixed order. The query and both IDs
// go through the JSON writer, which quotes and escapes them: SELECT "a" is sent as "SELECT \"a\"".
// Without a dataset, defaultDataset is null and table names in the query must name theirs.
std::string bigquery_request_body(const std::string& sql, const std::string& project_id,
                                  const std::optional<std::string>& dataset) {
  const auto text = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string body = R"({"kind":"","query":)" + text(sql) + R"(,"maxResults":null,"defaultDataset":)";
  body +=
      dataset ? R"({"datasetId":)" + text(*dataset) + R"(,"projectId":)" + text(project_id) + "}" : "null";
  // The server waits up to 30000 ms, that is 30 seconds, for the job. After that it replies with
  // jobComplete false, which checked_fields turns into QueryNotCompleted. Legacy SQL is switched
  // off explicitly because the API turns it on when the member is left out.
  body +=
      R"(,"timeoutMs":30000,"dryRun":null,"useQueryCache":null,"useLegacySql":false,"parameterMode":null,)"
      R"("queryParameters":[],"location":"","formatOptions":null,"connectionProperties":[],"labels":null,)"
      R"("maximumBytesBilled":null,"requestId":null,"createSession":null})";
  return body;
}

BigQueryClient bigquery_connect(asio::any_io_executor executor, const std::string& key_text,
                                std::optional<std::string> project_id, std::optional<std::string> dataset,
                                BigQueryEndpoints endpoints) {
  CredentialsFile key;
  std::shared_ptr<ServiceAccountTokens> tokens;
  // Made before the key is read, because the token source needs it, and outside the try, so its
  // failure keeps the ClientSetup kind and is not reported as Auth.
  net::HttpClient http = httpsql::make_http_client(executor, endpoints.http, BigQueryErrorKind::ClientSetup);
  try {
    key = read_credentials_file(key_text);
    tokens = std::make_shared<ServiceAccountTokens>(key, http, std::move(endpoints.token_uri));
  } catch (const CredentialsError& e) {
    throw BigQueryError(BigQueryErrorKind::Auth, std::string("Auth error: ") + e.what());
  }
  // A project ID given by the caller wins over the one in the key file.
  if (!project_id) project_id = key.project_id;
  if (!project_id)
    throw BigQueryError(
        BigQueryErrorKind::MissingProjectId,
        "Missing 'project_id': Please provide a 'Project ID' in the connection options, or ensure "
        "your JSON Key file contains a 'project_id' field");
  // The texts are shared and constant, so the copies of the client that the query coroutines take
  // by value cost little and stay valid after the caller's client is gone.
  return {std::move(http), std::move(tokens),
          std::make_shared<const std::string>(std::move(endpoints.api_base)),
          std::make_shared<const std::string>(std::move(*project_id)),
          std::make_shared<const std::optional<std::string>>(std::move(dataset))};
}

namespace {

// The jobs.query call of `sql`, whose text is dropped once it is in the body.
net::HttpRequest query_request(const BigQueryClient& client, std::string& sql) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = project_url(client, "/queries");
  request.body = bigquery_request_body(sql, *client.project_id, *client.dataset);
  // Swapping with an empty string releases the buffer, which clear() need not do. The caller's
  // string is empty afterwards, so anything that depends on the text, such as the marker test, has
  // to come before.
  std::string().swap(sql);
  return request;
}

// The checks of a whole reply before its rows; then the schema's fields.
std::vector<BigQueryField> checked_fields(const nlohmann::json& reply, const std::string& url) {
  if (!reply.contains("kind") || !reply.contains("jobReference"))
    malformed("missing field `kind` or `jobReference`", url);
  if (!reply.contains("jobComplete") || !reply["jobComplete"].is_boolean())
    malformed("missing field `jobComplete`", url);
  // Tested before the schema is read, so a job still running is reported as such and not as a
  // malformed reply.
  if (!reply["jobComplete"].get<bool>())
    throw BigQueryError(BigQueryErrorKind::QueryNotCompleted, "Query job not completed or timeout");
  if (reply.contains("schema") && reply["schema"].is_object() && reply["schema"].contains("fields"))
    return read_fields(reply["schema"]["fields"], url);
  // A reply without a schema is no error; its result simply has no columns.
  return {};
}

// A jobs.query reply read while it arrives, by the same steps as the whole reply's tree: each member but
// "rows" kept as a tree (the later one where a key repeats), the rows of a "rows" member that follows a
// schema written into the sink one by one, each row's tree gone once converted; other rows kept as trees.
struct StreamedReply {
  // Starts as an empty object, not as null, because read_streamed may erase "rows" before any
  // other member has been stored, and erasing a key from a null value throws.
  nlohmann::json members = nlohmann::json::object();
  bool object = true;
  std::optional<nlohmann::json> streamed_schema;  // the schema the sink's rows were read by
  bool rows_streamed = false;                     // the last "rows" member went to the sink
  bool bad_row = false;                           // one of those rows had no cells
};

// The fields of a schema tree, when it is one; a bad schema keeps its rows for the reply's checks.
std::optional<std::vector<BigQueryField>> schema_fields(const nlohmann::json& members) {
  // No value tells read_streamed to keep the rows as trees, because the schema has not come yet or
  // is bad. An empty list is different: the schema is there but names no fields, as checked_fields
  // also reads it, and the rows can be streamed.
  if (!members.contains("schema")) return std::nullopt;
  const auto& schema = members["schema"];
  if (!schema.is_object() || !schema.contains("fields")) return std::vector<BigQueryField>();
  try {
    // The URL is left empty because this error is dropped; checked_fields reads the same schema
    // again later and reports it with the real one.
    return read_fields(schema["fields"], "");
  } catch (const BigQueryError&) {
    return std::nullopt;
  }
}

std::vector<result::Column> result_columns(const std::vector<BigQueryField>& fields) {
  std::vector<result::Column> columns;
  for (const auto& f : fields) columns.push_back({f.name, to_ascii_lower(f.type)});
  return columns;
}

// One row tree into the sink by the fields; false for a row without its cells.
bool send_row(const nlohmann::json& row, const std::vector<BigQueryField>& fields, result::RowSink& sink) {
  // The shape is checked before the first cell goes out, so a refused row leaves no part of itself
  // in the sink.
  if (!row.is_object() || !row.contains("f") || !row["f"].is_array()) return false;
  // A cell beyond the schema has no type: it is read as STRING.
  static const BigQueryField untyped{"", "STRING", std::nullopt};
  const auto& cells = row["f"];
  for (std::size_t i = 0; i < cells.size(); ++i)
    sink.value(bigquery_cell(cell_value(cells[i]), i < fields.size() ? fields[i] : untyped));
  sink.end_row();
  return true;
}

// Member order decides the path. In {"schema":...,"rows":[...]} the rows go straight to the sink;
// in {"rows":[...],"schema":...} they stay in members until query_into sends them. A reply that is
// no object is read whole and marked, for the caller's check to refuse.
StreamedReply read_streamed(json::Source& s, result::RowSink& sink) {
  StreamedReply r;
  if (s.peek() != json::Shape::Object) {
    r.members = httpsql::read_json_value(s);
    r.object = false;
    return r;
  }
  s.enter_object();
  std::string_view key;
  bool first = true;
  while (s.next_key(first, key)) {
    first = false;
    if (key != "rows") {
      std::string name(key);
      r.members[name] = httpsql::read_json_value(s);
      continue;
    }
    const auto fields = schema_fields(r.members);
    // A repeated "rows" replaces the earlier one, so rows kept as trees are dropped here even when
    // the new ones are streamed.
    r.members.erase("rows");
    r.rows_streamed = fields && s.peek() == json::Shape::Array;
    if (!r.rows_streamed) {
      r.members["rows"] = httpsql::read_json_value(s);
      continue;
    }
    // Copied because a later "schema" member would overwrite the one in members; query_into
    // compares the two.
    r.streamed_schema = r.members["schema"];
    r.bad_row = false;
    sink.begin(result_columns(*fields));  // drops the rows of an earlier "rows" member
    s.enter_array();
    std::size_t n = 0;
    while (s.next_element(n == 0)) {
      const nlohmann::json row = httpsql::read_json_value(s);
      // After a bad row the remaining ones are still read but no longer sent, so that the reader
      // reaches the members behind them. query_into reports the bad row once the earlier checks
      // have passed.
      if (!r.bad_row) r.bad_row = !send_row(row, *fields, sink);
      ++n;
    }
    s.leave_array(n);
  }
  s.leave_object();
  return r;
}

// The reply's checks, in the order the whole reply's are made; then its columns, and the rows kept as trees
// into the sink.
asio::awaitable<result::QueryResult> query_into(BigQueryClient client, std::string sql,
                                                result::RowSink& sink) {
  net::HttpRequest request = query_request(client, sql);
  const std::string url = request.url;
  // The clock starts before the token is fetched, so the duration includes that wait. For streamed
  // rows it also covers converting them, as they reach the sink during the read.
  const auto start = std::chrono::steady_clock::now();
  auto authorizing = authorized(client, std::move(request));
  request = co_await std::move(authorizing);
  auto read = [&sink](json::Source& s) { return read_streamed(s, sink); };
  auto check = [](const StreamedReply& r, const net::HttpResponse& response) {
    if (!r.object)
      throw net::HttpError::decode(json::Error::invalid_type("a value", "a map"), response.url());
  };
  auto failed = [](const net::HttpError& e) { return request_failure(httpsql::http_error_text(e)); };
  auto sending = httpsql::send_streamed(client.http, std::move(request), std::move(read), check, &refusal,
                                        failed, &net::HttpResponse::text);
  StreamedReply reply = co_await std::move(sending);
  auto& members = reply.members;
  // Streamed rows may already be in the sink when one of these checks throws, so what the sink
  // holds counts as a result only after this coroutine has returned.
  const std::vector<BigQueryField> fields = checked_fields(members, url);
  result::QueryResult result;
  result.duration = httpsql::elapsed_millis(start);
  result.columns = result_columns(fields);
  if (reply.rows_streamed) {
    // A schema sent again after the rows, and unlike the one they were read by, cannot be applied to them.
    if (members["schema"] != *reply.streamed_schema) malformed("the schema changed after the rows", url);
    if (reply.bad_row) malformed("a row needs its cells", url);
  } else {
    // Begun even when there are no rows, so that the sink still learns the columns.
    sink.begin(result.columns);
    if (members.contains("rows") && members["rows"].is_array()) {
      for (auto& row : members["rows"]) {
        if (!send_row(row, fields, sink)) malformed("a row needs its cells", url);
        // Frees each row's tree once it is sent, so the reply shrinks while the sink fills.
        row = nullptr;
      }
    }
  }
  if (members.contains("numDmlAffectedRows"))
    result.rows_affected = affected_rows(members["numDmlAffectedRows"]);
  co_return result;
}

}  // namespace

// The sink is held by reference and must live until the awaitable has finished. The returned
// result carries columns, duration and affected rows but no rows, except for a listing, which is
// gathered whole, sent to the sink and also returned with its rows.
asio::awaitable<result::QueryResult> bigquery_query_into(BigQueryClient client, std::string sql,
                                                         result::RowSink& rows) {
  if (std::string_view(sql).starts_with(kBigQuerySchemataMarker)) {
    auto listing = list_datasets(std::move(client));
    result::QueryResult result = co_await std::move(listing);
    rows.begin(result.columns);
    result::send_rows(result.rows, rows);
    co_return result;
  }
  auto querying = query_into(std::move(client), std::move(sql), rows);
  co_return co_await std::move(querying);
}

// Reads the whole reply into a tree before converting it, and applies the same checks as the
// streaming path. A bad row fails the call, and the rows converted before it are dropped with the
// result.
asio::awaitable<result::QueryResult> bigquery_query(BigQueryClient client, std::string sql) {
  if (std::string_view(sql).starts_with(kBigQuerySchemataMarker)) {
    auto listing = list_datasets(std::move(client));
    co_return co_await std::move(listing);
  }
  net::HttpRequest request = query_request(client, sql);
  const std::string url = request.url;
  const auto start = std::chrono::steady_clock::now();
  auto calling = call(client, std::move(request));
  nlohmann::json reply = co_await std::move(calling);
  const std::vector<BigQueryField> fields = checked_fields(reply, url);
  result::QueryResult result;
  // Taken before the rows are converted, so it covers the token, the request and reading the
  // reply.
  result.duration = httpsql::elapsed_millis(start);
  result.columns = result_columns(fields);
  if (reply.contains("rows") && reply["rows"].is_array()) {
    // A cell beyond the schema has no type: it is read as STRING.
    const BigQueryField untyped{"", "STRING", std::nullopt};
    for (auto& row : reply["rows"]) {
      if (!row.is_object() || !row.contains("f") || !row["f"].is_array())
        malformed("a row needs its cells", url);
      auto& cells = row["f"];
      result::Row out;
      out.reserve(cells.size());
      for (std::size_t i = 0; i < cells.size(); ++i)
        out.push_back(bigquery_cell(cell_value(cells[i]), i < fields.size() ? fields[i] : untyped));
      result.rows.push_back(std::move(out));
      cells = nullptr;  // each row's tree goes as soon as it is converted
    }
  }
  if (reply.contains("numDmlAffectedRows")) result.rows_affected = affected_rows(reply["numDmlAffectedRows"]);
  co_return result;
}

}  // namespace qx::engines
