#include "engines/clickhouse/clickhouse_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <vector>

#include "engines/column_forms.h"
#include "engines/numbers.h"
#include "httpsql/json_read.h"
#include "httpsql/streamed_reply.h"
#include "httpsql/text.h"
#include "json/record.h"
#include "json/text_source.h"
#include "net/http_status.h"
#include "net/url_encode.h"
#include "net/url_error.h"
#include "result/encoding_row_sink.h"
#include "support/uuid.h"

namespace qx::engines {

namespace {

struct Meta {
  std::string name;
  std::string type;
};

struct Reply {
  std::vector<Meta> meta;
  std::vector<std::vector<std::string>> data;
  std::optional<std::string> exception;
  bool meta_read = false;
  result::RowSink* rows_to = nullptr;  // where the rows go while they are read, once "meta" gave their types
};

// The columns of the reply: names, and the types lower-cased as the cells are converted by them.
std::vector<result::Column> reply_columns(const std::vector<Meta>& meta) {
  std::vector<result::Column> columns;
  columns.reserve(meta.size());
  for (const auto& m : meta) columns.push_back({m.name, httpsql::unicode_lower(m.type)});
  return columns;
}

std::vector<CellConversion> column_conversions(const std::vector<result::Column>& columns) {
  std::vector<CellConversion> conversions;
  conversions.reserve(columns.size());
  for (const auto& c : columns) conversions.push_back(cell_conversion(c.datatype));
  return conversions;
}

// The i-th cell of a row converted by its column; a cell beyond the columns has no type and stays text.
std::optional<result::SqlValue> typed_cell(const std::vector<CellConversion>& conversions, std::size_t i,
                                           std::string_view text) {
  return i < conversions.size() ? converted_cell(conversions[i], text) : std::nullopt;
}

struct ExceptionReply {
  std::string exception;
};

void read_meta(json::Source& s, Reply& r) {
  httpsql::read_json_list(s, "a sequence", [&] { r.meta.push_back(json::read_value<Meta>(s)); });
  r.meta_read = true;
}

// The form of each column's cells: Int64 and UInt64 decimals, plain strings that stay text (as do cells
// beyond the columns), or converted.
std::vector<std::uint8_t> cell_forms(const std::vector<CellConversion>& conversions) {
  using K = CellConversion::Kind;
  std::vector<std::uint8_t> forms;
  for (const auto& c : conversions)
    forms.push_back(c.kind == K::I64                      ? ColumnForms::kI64
                    : c.kind == K::U64                    ? ColumnForms::kU64
                    : c.kind == K::Text && !c.null_marker ? ColumnForms::kPlain
                                                          : ColumnForms::kConverted);
  return forms;
}

// A row's cells into the sink, each converted by its column; a cell beyond the columns has no type and stays
// text. Plain strings and Int64/UInt64 decimals come from the row reader's loop, the rest cell by cell.
template <class Sink>
struct RowCells : FormedCells<Sink> {
  using FormedCells<Sink>::decimal, FormedCells<Sink>::out, FormedCells<Sink>::forms, FormedCells<Sink>::sink;
  const std::vector<CellConversion>& conversions;
  std::string keep;

  RowCells(Sink& to, const std::vector<CellConversion>& c)
      : FormedCells<Sink>{to, ColumnForms(cell_forms(c))}, conversions(c) {}

  // A decimal out of its column's range stays text, as its converter leaves it.
  [[gnu::always_inline]] void decimal(std::size_t, const json::TextSource::DecimalString& d,
                                      std::uint8_t kind) {
    if (!this->decimal_written(d, kind)) out().text(d.text);
  }
  [[gnu::always_inline]] void text(std::size_t i, std::string_view v) {
    if (!(forms[i] & ColumnForms::kPlain) && send_converted_cell(conversions[i], v, sink)) return;
    out().text(v);
  }
  void other(std::size_t i, json::Source& s) {
    if (const auto kind = decimal(i); kind && s.form() == json::Form::Text) {
      if (const auto d = static_cast<json::TextSource&>(s).take_decimal_string()) return decimal(i, *d, kind);
    }
    // A long cell that stays text goes to the sink as it is read, never held whole on the way.
    const bool parts = i >= conversions.size() || conversions[i].long_text_stays_text();
    const auto whole = parts ? httpsql::take_text_or_send(s, json::kExpectString, sink, keep)
                             : json::take_string_view(s, json::kExpectString, keep);
    if (whole) text(i, *whole);
  }
};

void read_data(json::Source& s, Reply& r) {
  if (r.rows_to && r.meta_read) {
    result::RowSink& sink = *r.rows_to;
    const auto columns = reply_columns(r.meta);
    const auto conversions = column_conversions(columns);
    sink.begin(columns);
    result::with_row_sink(sink, [&](auto& to) {
      RowCells<std::remove_reference_t<decltype(to)>> cells(to, conversions);
      httpsql::read_json_rows(s, "a sequence", cells, [&](std::size_t n) { cells.end_row(n); });
    });
    r.rows_to = nullptr;
    return;
  }
  httpsql::read_json_list(s, "a sequence", [&] {
    auto& row = r.data.emplace_back();
    httpsql::read_json_list(s, "a sequence", [&] { row.push_back(s.take_string(json::kExpectString)); });
  });
}

}  // namespace
}  // namespace qx::engines

namespace qx::json {

template <>
struct Describe<engines::Meta> {
  static const RecordDesc<engines::Meta>& record() {
    using F = Fields<engines::Meta>;
    static const RecordDesc<engines::Meta> d{
        "struct Meta",
        "struct Meta with 2 elements",
        {F::required<&engines::Meta::name>("name"), F::required<&engines::Meta::type>("type")}};
    return d;
  }
};

template <>
struct Describe<engines::Reply> {
  static const RecordDesc<engines::Reply>& record() {
    using R = engines::Reply;
    static const RecordDesc<R> d{
        "struct QueryResponse",
        "struct QueryResponse with 3 elements",
        {{"meta", Presence::Required, &engines::read_meta, &httpsql::never_written<R>},
         {"data", Presence::Required, &engines::read_data, &httpsql::never_written<R>},
         Fields<R>::optional<&R::exception>("exception")}};
    return d;
  }
};

template <>
struct Describe<engines::ExceptionReply> {
  static const RecordDesc<engines::ExceptionReply>& record() {
    using R = engines::ExceptionReply;
    static const RecordDesc<R> d{"struct ExceptionResponse",
                                 "struct ExceptionResponse with 1 element",
                                 {Fields<R>::required<&R::exception>("exception")}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::engines {
namespace {

// The server's null marker in JSONCompactStrings: "ᴺᵁᴸᴸ".
constexpr std::string_view kNullMarker = "\xe1\xb4\xba\xe1\xb5\x81\xe1\xb4\xb8\xe1\xb4\xb8";

ClickHouseError failure(ClickHouseErrorKind kind, std::string text) {
  return {kind, std::move(text)};
}

ClickHouseError http_failure(const net::HttpError& e) {
  return {ClickHouseErrorKind::Http, httpsql::http_error_text(e), e};
}

template <class T>
std::optional<result::SqlValue> number(std::string_view text, std::optional<T> (*parse)(std::string_view)) {
  if (auto v = parse(text)) return result::SqlValue(*v);
  return std::nullopt;
}

}  // namespace

result::SqlValue parse_i64_text(std::string text) {
  if (auto v = decimal_integer<std::int64_t>(text)) return result::SqlValue(*v);
  return result::SqlValue(std::move(text));
}

CellConversion cell_conversion(std::string_view t) {
  using K = CellConversion::Kind;
  CellConversion c;
  c.null_marker = t.starts_with("nullable(");
  if (c.null_marker && t.ends_with(')')) t = t.substr(9, t.size() - 10);
  static constexpr std::pair<std::string_view, K> kKinds[] = {
      {"bool", K::Bool},  {"int8", K::I8},     {"uint8", K::U8},    {"int16", K::I16},
      {"uint16", K::U16}, {"int32", K::I32},   {"uint32", K::U32},  {"int64", K::I64},
      {"uint64", K::U64}, {"float32", K::F32}, {"float64", K::F64},
  };
  for (const auto& [name, kind] : kKinds) {
    if (t == name) c.kind = kind;
  }
  return c;
}

std::optional<result::SqlValue> converted_cell(const CellConversion& c, std::string_view text) {
  using K = CellConversion::Kind;
  if (c.null_marker && text == kNullMarker) return result::SqlValue();
  switch (c.kind) {
    case K::Text:
      return std::nullopt;
    case K::Bool:
      if (text == "true") return result::SqlValue(true);
      if (text == "false") return result::SqlValue(false);
      return std::nullopt;
    case K::I8:
      return number<std::int8_t>(text, decimal_integer<std::int8_t>);
    case K::U8:
      return number<std::uint8_t>(text, decimal_integer<std::uint8_t>);
    case K::I16:
      return number<std::int16_t>(text, decimal_integer<std::int16_t>);
    case K::U16:
      return number<std::uint16_t>(text, decimal_integer<std::uint16_t>);
    case K::I32:
      return number<std::int32_t>(text, decimal_integer<std::int32_t>);
    case K::U32:
      return number<std::uint32_t>(text, decimal_integer<std::uint32_t>);
    case K::I64:
      return number<std::int64_t>(text, decimal_integer<std::int64_t>);
    case K::U64:
      return number<std::uint64_t>(text, decimal_integer<std::uint64_t>);
    case K::F32:
      return number<float>(text, decimal_float<float>);
    case K::F64:
      return number<double>(text, decimal_float<double>);
  }
  return std::nullopt;
}

bool send_converted_cell(const CellConversion& c, std::string_view text, result::CellSink& to) {
  using K = CellConversion::Kind;
  // The widest kinds go to the sink as they are, with no value made on the way.
  switch (c.kind) {
    case K::Text:
      if (!c.null_marker || text != kNullMarker) return false;
      to.null();
      return true;
    case K::I64:
      if (auto v = decimal_integer<std::int64_t>(text)) {
        to.integer(*v);
        return true;
      }
      break;
    case K::U64:
      if (auto v = decimal_integer<std::uint64_t>(text)) {
        to.unsigned_integer(*v);
        return true;
      }
      break;
    default:
      break;
  }
  auto v = converted_cell(c, text);
  if (v) to.value(std::move(*v));
  return v.has_value();
}

result::SqlValue clickhouse_cell(std::string_view t, std::string c) {
  if (auto v = converted_cell(cell_conversion(t), c)) return std::move(*v);
  return result::SqlValue(std::move(c));
}

std::uint32_t read_clickhouse_elapsed_ms(const net::HttpHeaders& headers) {
  auto summary = headers.first("x-clickhouse-summary");
  if (!summary) return 0;
  auto value = nlohmann::json::parse(*summary, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return 0;
  auto it = value.find("elapsed_ns");
  if (it == value.end() || !it->is_string()) return 0;
  auto ns = decimal_float<double>(it->get_ref<const std::string&>());
  if (!ns) return 0;
  const double ms = std::round(*ns / 1e6);
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(ms);
}

ClickHouseClientPtr clickhouse_connect(asio::any_io_executor executor, const ClickHouseOptions& options) {
  const char* scheme = options.protocol == settings::HttpProtocol::Https ? "https" : "http";
  const std::string text =
      std::string(scheme) + "://" + httpsql::url_host_text(options.host) + ":" + std::to_string(options.port);
  std::optional<net::Url> url;
  try {
    url = net::Url::parse(text);
  } catch (const net::UrlError& e) {
    throw failure(ClickHouseErrorKind::Url, std::string("URL error: ") + e.what());
  }
  if (!httpsql::header_value_allowed(options.user) || !httpsql::header_value_allowed(options.password))
    throw failure(ClickHouseErrorKind::InvalidHeaderValue, "Invalid Header Value");
  net::HttpClientOptions http;
  http.default_headers = {{"X-ClickHouse-User", options.user},
                          {"X-ClickHouse-Key", options.password},
                          {"X-ClickHouse-Format", "JSONCompactStrings"}};
  http.user_agent = "Quarnetix";
  http.connector = httpsql::tunnel_connector(options.proxy);
  if (!options.bounded_replies) http.limits.reply_timeout.reset();
  auto client = httpsql::make_http_client(std::move(executor), std::move(http), ClickHouseErrorKind::Http);
  std::optional<std::string> database;
  if (!httpsql::trim_white_space(options.database).empty()) database = options.database;
  return std::make_shared<ClickHouseClient>(std::move(*url), uuid_v4(), std::move(database),
                                            std::move(client));
}

ClickHouseClientPtr clone_clickhouse_client(const ClickHouseClient& client) {
  return std::make_shared<ClickHouseClient>(client);
}

namespace {

result::QueryResult json_result(Reply reply, std::uint32_t duration) {
  result::QueryResult result;
  result.duration = duration;
  result.columns = reply_columns(reply.meta);
  const auto conversions = column_conversions(result.columns);
  result.rows.reserve(reply.data.size());
  for (auto& cells : reply.data) {
    auto& row = result.rows.emplace_back();
    row.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      auto v = typed_cell(conversions, i, cells[i]);
      row.push_back(v ? std::move(*v) : result::SqlValue(std::move(cells[i])));
    }
    std::vector<std::string>().swap(cells);
  }
  return result;
}

// The error of a reply that is not a success: its status, and the server's message when the body holds one.
ClickHouseError status_failure(std::uint16_t status, const std::string& body) {
  std::string message = "HTTP Status: " + net::status_text(status);
  try {
    json::TextSource source(body);
    auto reply = json::read_value<ExceptionReply>(source);
    source.finish();
    message += ", Message: " + reply.exception;
  } catch (const json::Error&) {
  }
  return failure(ClickHouseErrorKind::Message, "Error: " + message);
}

// The server's message in a failed reply: a JSON body's exception, else the body itself.
std::string server_message(const std::string& body) {
  try {
    json::TextSource source(body);
    auto reply = json::read_value<ExceptionReply>(source);
    source.finish();
    return std::move(reply.exception);
  } catch (const json::Error&) {
    return body;
  }
}

// Whether a failed reply is the server's refusal to let the user change a setting: READONLY (164, a profile
// that sets readonly), SETTING_CONSTRAINT_VIOLATION (452, a constraint on it) or UNKNOWN_SETTING (115, a
// server without it), by the exception code header or the "Code: N." that starts the server's message. A
// code named anywhere else (a proxy's error page) is not the server's.
bool refuses_setting(const net::HttpHeaders& headers, const std::string& body) {
  std::string_view code;
  const std::string message = server_message(body);
  if (auto header = headers.first("X-ClickHouse-Exception-Code")) {
    code = httpsql::trim_white_space(*header);
  } else if (std::string_view text = httpsql::trim_white_space(message); text.starts_with("Code: ")) {
    code = text.substr(6);
    code = code.substr(0, code.find_first_not_of("0123456789"));
  }
  return code == "164" || code == "452" || code == "115";
}

// Whether the server takes readonly=2, asked with a statement that only reads, outside the session. Only the
// server's refusal of the setting turns it off for good; any other failure fails the statement that asked,
// and the next one asks again.
asio::awaitable<void> probe_read_only(ClickHouseClient& client) {
  std::string query;
  net::append_form_pair(query, "readonly", "2");
  net::Url url = client.url;
  url.set_query(std::move(query));
  net::HttpRequest request;
  request.method = "POST";
  request.url = url.href();
  request.body = "SELECT 1";
  try {
    auto sending = client.http.send(std::move(request));
    net::HttpResponse response = co_await std::move(sending);
    const bool taken = response.success();
    auto reading = response.error_text();
    const std::string body = co_await std::move(reading);
    if (!taken && !refuses_setting(response.headers(), body)) throw status_failure(response.status(), body);
    client.read_only.store(taken ? ClickHouseReadOnly::On : ClickHouseReadOnly::Off,
                           std::memory_order_relaxed);
  } catch (const net::HttpError& e) {
    throw http_failure(e);
  }
}

asio::awaitable<result::QueryResult> run_statement(ClickHouseClientPtr client, std::string sql,
                                                   result::RowSink* rows) {
  if (client->read_only.load(std::memory_order_relaxed) == ClickHouseReadOnly::Probe) {
    auto probing = probe_read_only(*client);
    co_await std::move(probing);
  }
  std::string query;
  if (client->read_only.load(std::memory_order_relaxed) == ClickHouseReadOnly::On)
    net::append_form_pair(query, "readonly", "2");
  const bool in_session = !client->session_id.empty();
  if (in_session) {
    net::append_form_pair(query, "session_id", client->session_id);
    net::append_form_pair(query, "session_timeout", std::to_string(client->session_timeout));
  }
  if ((!in_session || !client->session_started.load(std::memory_order_relaxed)) && client->database)
    net::append_form_pair(query, "database", *client->database);
  net::Url url = client->url;
  url.set_query(std::move(query));
  net::HttpRequest request;
  request.method = "POST";
  request.url = url.href();
  request.body = std::move(sql);
  try {
    auto sending = client->http.send(std::move(request));
    net::HttpResponse response = co_await std::move(sending);
    const std::uint16_t status = response.status();
    if (!response.success()) {
      auto reading = response.error_text();
      const std::string body = co_await std::move(reading);
      throw status_failure(status, body);
    }
    client->session_started.store(true, std::memory_order_relaxed);
    auto type = response.headers().first("Content-Type");
    if (!type)
      throw failure(ClickHouseErrorKind::MissingContentType,
                    "HTTP response is missing 'Content-Type' header");
    if (type->starts_with("application/json")) {
      const std::uint32_t duration = read_clickhouse_elapsed_ms(response.headers());
      auto reading = httpsql::read_reply_streamed(response, [rows](json::Source& s) {
        Reply reply;
        reply.rows_to = rows;
        json::read_record_into(s, json::Describe<Reply>::record(), reply);
        return reply;
      });
      Reply reply = co_await std::move(reading);
      if (reply.exception) throw failure(ClickHouseErrorKind::Message, "Error: " + *reply.exception);
      auto convert = [duration](Reply r) { return json_result(std::move(r), duration); };
      co_return httpsql::streamed_result(std::move(reply), rows, convert);
    }
    if (type->starts_with("text/plain")) {
      result::QueryResult result;
      result.duration = read_clickhouse_elapsed_ms(response.headers());
      if (rows) rows->begin(result.columns);
      co_return result;
    }
    throw failure(ClickHouseErrorKind::InvalidContentType,
                  "Invalid 'Content-Type' header: " +
                      (httpsql::visible_ascii(*type) ? std::string(*type) : std::string()));
  } catch (const net::HttpError& e) {
    throw http_failure(e);
  }
}

}  // namespace

asio::awaitable<result::QueryResult> clickhouse_query(ClickHouseClientPtr client, std::string sql) {
  return run_statement(std::move(client), std::move(sql), nullptr);
}

asio::awaitable<result::QueryResult> clickhouse_query_into(ClickHouseClientPtr client, std::string sql,
                                                           result::RowSink& rows) {
  return run_statement(std::move(client), std::move(sql), &rows);
}

}  // namespace qx::engines
