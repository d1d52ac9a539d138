/*
 * Sends SQL text to the R2 SQL endpoint and builds a typed result from the JSON reply, whose rows
 * are objects keyed by column name. A schema list gives the order and types of the columns; cells
 * follow that order, with bytes columns decoded from base64 and nested values turned into pretty
 * JSON text. Rows go straight into a row sink while the body is read, if one is given and the
 * schema came first, or are kept and run through convert_reply afterwards. Both paths apply the
 * same conversions and the same missing-column failure, so a change to one needs its match in the
 * other.
 */
#include "services/r2sql/r2sql_client.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <variant>

#include "cloudflare/api.h"
#include "httpsql/json_read.h"
#include "httpsql/json_reply.h"
#include "httpsql/json_value.h"
#include "httpsql/streamed_reply.h"
#include "json/record.h"
#include "net/http_status.h"
#include "net/url.h"
#include "net/url_error.h"
#include "query/pretty_json.h"
#include "result/encoding_row_sink.h"
#include "support/base64.h"

namespace qx::services {
namespace {

// A cell as read: a scalar already as its value, an array or object kept whole for its JSON text.
using RawCell = std::variant<result::SqlValue, nlohmann::json>;
using RowObject = std::vector<httpsql::NamedCell<RawCell>>;

struct DataType {
  std::string name;
};
struct Descriptor {
  DataType type;
};
struct SchemaField {
  std::string name;
  Descriptor descriptor;
};
struct ApiResult {
  std::vector<SchemaField> schema;
  std::vector<RowObject> rows;
  // Tells a schema that was read, even an empty one, from one that has not come yet.
  bool schema_read = false;
  result::RowSink* rows_to =
      nullptr;  // where the rows go while they are read, once "schema" named the columns
  std::optional<std::string> failure;  // the first row that lacks a column, reported once the body is read
};
struct ApiResponse {
  ApiResult result;
};

// Leaves the pretty text of an array or object to convert, so a value that no column names is
// never formatted.
RawCell read_cell(json::Source& s) {
  const auto shape = s.peek();
  if (shape == json::Shape::Array || shape == json::Shape::Object)
    return RawCell(std::in_place_index<1>, httpsql::read_json_value(s));
  std::optional<std::string> never;
  return RawCell(std::in_place_index<0>, httpsql::read_json_cell(s, httpsql::CellRules{}, never));
}

std::vector<result::Column> result_columns(const std::vector<SchemaField>& schema) {
  std::vector<result::Column> columns;
  columns.reserve(schema.size());
  for (const auto& f : schema) columns.push_back({f.name, f.descriptor.type.name});
  return columns;
}

// A cell as read into a row of ObjectRows: an array or object as its pretty text.
void read_object_cell(json::Source& s, httpsql::ObjectRows::Cell& to) {
  const auto shape = s.peek();
  if (shape == json::Shape::Array || shape == json::Shape::Object)
    return to.json_text(query::pretty_json(httpsql::read_json_value(s)));
  std::optional<std::string> never;
  httpsql::read_json_cell(s, httpsql::CellRules{}, never, to);
}

// The rows as they are read, each into the sink in the order of the columns, as convert_reply reads them: the
// first missing column fails the result, and no cell goes out after it.
void send_rows(json::Source& s, ApiResult& r) {
  result::RowSink& sink = *r.rows_to;
  const auto columns = result_columns(r.schema);
  sink.begin(columns);
  std::vector<bool> bytes_column;
  for (const auto& column : columns) bytes_column.push_back(column.datatype == "bytes");
  httpsql::ObjectRows rows(columns, &sink, bytes_column);
  // A bytes column's text is sent as the bytes it encodes, when it does.
  const auto send = [&](std::size_t i, result::CellSink& to) {
    // Needs cell i to be present, as it dereferences it; the loop below tests for that first. Text
    // that does not decode as base64 falls through and goes out as it was read.
    if (bytes_column[i]) {
      if (const auto text = rows.text(*rows.cell(i))) {
        if (auto decoded = base64_decode(*text)) return to.bytes(std::move(*decoded));
      }
    }
    rows.send(i, to);
  };
  httpsql::read_json_list(s, json::kExpectSequence, [&] {
    // read_row gets send as a callback and may write the row itself; written then keeps the loop
    // below from sending the cells twice.
    const bool written = rows.read_row(s, &read_object_cell, send);
    // After the first failure the rows are still read, to get to the end of the body, but each one
    // is dropped.
    if (r.failure) return rows.drop_row();
    // A row written whole as it was read lacks no column and holds no failed cell.
    if (!rows.whole()) {
      // Runs even when the row is already written, to find a missing column. The columns are
      // walked in schema order, so with a and c both absent the text names a.
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!rows.cell(i)) {
          r.failure = "Missing column: " + columns[i].name;
          return rows.drop_row();
        }
        if (!written) send(i, sink);
      }
    }
    sink.end_row();
  });
}

void read_rows(json::Source& s, ApiResult& r) {
  // JSON fixes no order of keys. If rows comes before schema the columns are still unknown, so the
  // rows are kept as objects and rows_to stays set.
  if (r.rows_to && r.schema_read) {
    send_rows(s, r);
    // Cleared once the sink has had the rows, so a pointer still set after the read means that the
    // sink was not given them here.
    r.rows_to = nullptr;
    return;
  }
  httpsql::read_json_list(s, json::kExpectSequence,
                          [&] { httpsql::read_row_object(s, r.rows.emplace_back(), read_cell); });
}

}  // namespace
}  // namespace qx::services

namespace qx::json {

using namespace services;

template <>
struct Describe<DataType> {
  static const RecordDesc<DataType>& record() {
    using R = DataType;
    static const RecordDesc<R> d{
        "struct DataType", "struct DataType with 1 element", {Fields<R>::required<&R::name>("name")}};
    return d;
  }
};
template <>
struct Describe<Descriptor> {
  static const RecordDesc<Descriptor>& record() {
    using R = Descriptor;
    static const RecordDesc<R> d{
        "struct Descriptor", "struct Descriptor with 1 element", {Fields<R>::required<&R::type>("type")}};
    return d;
  }
};
template <>
struct Describe<SchemaField> {
  static const RecordDesc<SchemaField>& record() {
    using R = SchemaField;
    static const RecordDesc<R> d{
        "struct SchemaField",
        "struct SchemaField with 2 elements",
        {Fields<R>::required<&R::name>("name"), Fields<R>::required<&R::descriptor>("descriptor")}};
    return d;
  }
};
template <>
struct Describe<ApiResult> {
  static const RecordDesc<ApiResult>& record() {
    using R = ApiResult;
    static const RecordDesc<R> d{
        "struct ApiResult",
        "struct ApiResult with 2 elements",
        {{"schema", Presence::Required,
          [](Source& s, R& r) {
            r.schema = read_list<SchemaField>(s);
            r.schema_read = true;
          },
          &httpsql::never_written<R>},
         {"rows", Presence::Required, &services::read_rows, &httpsql::never_written<R>}}};
    return d;
  }
};
template <>
struct Describe<ApiResponse> {
  static const RecordDesc<ApiResponse>& record() {
    using R = ApiResponse;
    static const RecordDesc<R> d{
        "struct ApiResponse",
        "struct ApiResponse with 1 element",
        {{"result", Presence::Required,
          [](Source& s, R& r) { read_record_into(s, Describe<ApiResult>::record(), r.result); },
          &httpsql::never_written<R>}}};
    return d;
  }
};
}  // namespace qx::json

namespace qx::services {
namespace {

R2SqlError message(std::string text) {
  return {R2SqlErrorKind::Message, std::move(text)};
}

ApiResult parse_reply(std::string_view body, const std::string& url) {
  return httpsql::read_reply_body(body, url,
                                  [](json::Source& s) { return json::read_value<ApiResponse>(s).result; });
}

// Copied, not moved: columns of one name share the cell.
result::SqlValue convert(const RawCell& raw, bool bytes_column) {
  // Tested before bytes_column, so a nested value in a bytes column becomes JSON text and is not
  // decoded.
  if (const auto* tree = std::get_if<nlohmann::json>(&raw))
    return result::SqlValue(query::pretty_json(*tree));
  const auto& value = std::get<result::SqlValue>(raw);
  if (bytes_column) {
    if (const auto* text = std::get_if<std::string>(&value.v)) {
      // AP8= becomes the bytes 0 and 255; text that does not decode is returned unchanged below.
      if (auto decoded = base64_decode(*text)) return result::SqlValue(std::move(*decoded));
    }
  }
  return value;
}

result::QueryResult convert_reply(ApiResult reply) {
  result::QueryResult result;
  result.columns.reserve(reply.schema.size());
  for (auto& f : reply.schema)
    result.columns.push_back({std::move(f.name), std::move(f.descriptor.type.name)});
  result.rows.reserve(reply.rows.size());
  for (auto& object : reply.rows) {
    result::Row row;
    row.reserve(result.columns.size());
    for (const auto& column : result.columns) {
      // Looking up by column and not by key puts the cells in schema order, and keys that no
      // column names are left out.
      RawCell* found = httpsql::find_named(object, column.name);
      if (!found) throw message("Missing column: " + column.name);
      row.push_back(convert(*found, column.datatype == "bytes"));
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace

R2SqlClient new_r2sql_client(asio::any_io_executor executor, const std::string& account_id,
                             const std::string& bucket_name, std::string api_token, std::string_view origin) {
  const auto account = httpsql::path_segment(account_id);
  const auto bucket = httpsql::path_segment(bucket_name);
  // An id that is no path segment goes in as given, for the error text. Account acc and bucket b
  // give the path /api/v1/accounts/acc/r2-sql/query/b.
  const std::string text = std::string(origin) + "/api/v1/accounts/" + account.value_or(account_id) +
                           "/r2-sql/query/" + bucket.value_or(bucket_name);
  const auto url_error = [&](std::string_view reason) {
    return R2SqlError(R2SqlErrorKind::Url, "URL error: " + std::string(reason) + "\n'" + text + "'");
  };
  if (!account || !bucket) throw url_error(httpsql::kDotSegmentReason);
  std::string url;
  try {
    url = net::Url::parse(text).href();
  } catch (const net::UrlError& e) {
    throw url_error(e.what());
  }
  return R2SqlClient{
      std::move(url), std::move(api_token),
      httpsql::make_http_client(std::move(executor), net::HttpClientOptions{}, R2SqlErrorKind::Http)};
}

result::QueryResult read_r2sql_reply(std::string_view body) {
  return convert_reply(parse_reply(body, ""));
}

std::string r2sql_failure_text(std::uint16_t status, std::string_view body) {
  const std::string head = net::status_text(status);
  // Lists every error read from the body, one after another. If the body does not read as such a
  // list, the text begun here is lost and the raw body is shown after the status.
  try {
    std::string text = head + ":\n";
    for (const auto& e : cloudflare::read_errors(body))
      text += "Code: " + std::to_string(e.code) + ", Message: `" + e.message + "`\n";
    return text;
  } catch (const json::Error&) {
    return head + ": " + std::string(body);
  }
}

namespace {

// client and rows are held by address while the coroutine is suspended, so both must outlive the
// returned awaitable; sql is moved in.
asio::awaitable<result::QueryResult> run_query(const R2SqlClient& client, std::string sql,
                                               result::RowSink* rows) {
  // Runs when the awaitable is first resumed, not when r2sql_query is called, so waiting before
  // that is not timed.
  const auto start = std::chrono::steady_clock::now();
  auto req =
      httpsql::bearer_post(client.url, client.api_token, httpsql::json_text_object("query", sql), true);
  auto read = [rows](json::Source& s) {
    ApiResponse r;
    r.result.rows_to = rows;
    json::read_record_into(s, json::Describe<ApiResponse>::record(), r);
    return std::move(r.result);
  };
  auto check = [](const ApiResult& r, const net::HttpResponse&) {
    // Only send_rows sets failure. For collected rows convert_reply throws the same text later.
    if (r.failure) throw message(*r.failure);
  };
  auto refused = [](const net::HttpResponse& response, const std::string& body) {
    return message(r2sql_failure_text(response.status(), body));
  };
  auto failed = [](const net::HttpError& e) {
    return R2SqlError(R2SqlErrorKind::Http, httpsql::http_error_text(e), e);
  };
  auto sending = httpsql::send_streamed(client.http, std::move(req), std::move(read), check, refused, failed);
  ApiResult reply = co_await std::move(sending);
  // Taken before convert_reply can run, so the duration covers sending, reading and any streaming
  // to the sink, but not that conversion.
  const std::uint32_t elapsed = httpsql::elapsed_millis(start);
  result::QueryResult result = httpsql::streamed_result(std::move(reply), rows, &convert_reply);
  result.duration = elapsed;
  co_return result;
}

}  // namespace

// Not a coroutine itself: it hands on the awaitable, so nothing is sent until that is awaited.
asio::awaitable<result::QueryResult> r2sql_query(const R2SqlClient& client, std::string sql) {
  return run_query(client, std::move(sql), nullptr);
}

asio::awaitable<result::QueryResult> r2sql_query_into(const R2SqlClient& client, std::string sql,
                                                      result::RowSink& rows) {
  return run_query(client, std::move(sql), &rows);
}

}  // namespace qx::services
