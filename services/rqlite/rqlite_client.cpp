#include "services/rqlite/rqlite_client.h"

#include <algorithm>

#include "httpsql/json_read.h"
#include "httpsql/json_reply.h"
#include "httpsql/streamed_reply.h"
#include "json/record.h"
#include "json/writer.h"
#include "net/http_status.h"
#include "net/url.h"
#include "net/url_error.h"
#include "result/encoding_row_sink.h"

namespace qx::services {
namespace {

constexpr httpsql::CellRules kCells{true, "Invalid 'blob' value."};

struct RqliteBody {
  std::vector<RqliteResult> results;
  result::RowSink* rows_to = nullptr;
};
struct Versioned {
  std::string version;
};
struct Store {
  Versioned sqlite3;
};
struct StatusBody {
  Versioned build;
  Store store;
};

// "error" … "time": absent and null both mean none.
template <class T, class Read>
void optional_member(json::Source& s, std::optional<T>& out, Read read) {
  if (s.take_null()) return;
  out = read(s);
}

void read_values(json::Source& s, RqliteResult& r) {
  if (s.take_null()) return;
  if (r.rows_to) {
    result::RowSink& sink = *r.rows_to;
    sink.begin(rqlite_columns(r));  // both lists come before "values" in rqlite's replies
    r.rows_sent = true;
    result::with_row_sink(sink, [&](auto& to) {
      httpsql::JsonCells cells{kCells, r.cell_failure, to};
      httpsql::read_json_rows(s, json::kExpectSequence, cells, [&](std::size_t n) { cells.end_row(n); });
    });
    return;
  }
  auto& rows = r.values.emplace();
  httpsql::read_json_list(s, json::kExpectSequence, [&] {
    auto& row = rows.emplace_back();
    httpsql::read_json_list(s, json::kExpectSequence,
                            [&] { row.push_back(httpsql::read_json_cell(s, kCells, r.cell_failure)); });
  });
}

void read_results(json::Source& s, RqliteBody& b);

}  // namespace
}  // namespace qx::services

namespace qx::json {

using namespace services;

template <>
struct Describe<RqliteResult> {
  static const RecordDesc<RqliteResult>& record() {
    using R = RqliteResult;
    static const RecordDesc<R> d{
        "struct RqliteResult",
        "struct RqliteResult with 6 elements",
        {{"error", Presence::Optional,
          [](Source& s, R& r) {
            optional_member(s, r.error, [](Source& x) { return x.take_string(kExpectString); });
          },
          &httpsql::never_written<R>},
         {"columns", Presence::Optional,
          [](Source& s, R& r) {
            optional_member(s, r.columns, [](Source& x) { return read_list<std::string>(x); });
          },
          &httpsql::never_written<R>},
         {"types", Presence::Optional,
          [](Source& s, R& r) {
            optional_member(s, r.types, [](Source& x) { return read_list<std::string>(x); });
          },
          &httpsql::never_written<R>},
         {"values", Presence::Optional, &read_values, &httpsql::never_written<R>},
         {"rows_affected", Presence::Optional,
          [](Source& s, R& r) {
            optional_member(s, r.rows_affected,
                            [](Source& x) { return httpsql::read_json_integer<std::uint64_t>(x, "u64"); });
          },
          &httpsql::never_written<R>},
         {"time", Presence::Optional,
          [](Source& s, R& r) {
            optional_member(s, r.time,
                            [](Source& x) { return static_cast<float>(httpsql::read_json_f64(x)); });
          },
          &httpsql::never_written<R>}}};
    return d;
  }
};

template <>
struct Describe<RqliteBody> {
  static const RecordDesc<RqliteBody>& record() {
    using R = RqliteBody;
    static const RecordDesc<R> d{
        "struct RqliteBody",
        "struct RqliteBody with 1 element",
        {{"results", Presence::Required, &services::read_results, &httpsql::never_written<R>}}};
    return d;
  }
};

template <>
struct Describe<Versioned> {
  static const RecordDesc<Versioned>& record() {
    using R = Versioned;
    static const RecordDesc<R> d{
        "struct Version", "struct Version with 1 element", {Fields<R>::required<&R::version>("version")}};
    return d;
  }
};

template <>
struct Describe<Store> {
  static const RecordDesc<Store>& record() {
    using R = Store;
    static const RecordDesc<R> d{
        "struct Store", "struct Store with 1 element", {Fields<R>::required<&R::sqlite3>("sqlite3")}};
    return d;
  }
};

template <>
struct Describe<StatusBody> {
  static const RecordDesc<StatusBody>& record() {
    using R = StatusBody;
    static const RecordDesc<R> d{
        "struct RqliteStatus",
        "struct RqliteStatus with 2 elements",
        {Fields<R>::required<&R::build>("build"), Fields<R>::required<&R::store>("store")}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::services {
namespace {

void read_results(json::Source& s, RqliteBody& b) {
  httpsql::read_json_list(s, json::kExpectSequence, [&] {
    RqliteResult r;
    r.rows_to = b.rows_to;
    json::read_record_into(s, json::Describe<RqliteResult>::record(), r);
    b.results.push_back(std::move(r));
  });
}

std::vector<RqliteResult> read_body(json::Source& s, result::RowSink* rows) {
  RqliteBody body;
  body.rows_to = rows;
  json::read_record_into(s, json::Describe<RqliteBody>::record(), body);
  return std::move(body.results);
}

RqliteError response(std::string text) {
  return {RqliteErrorKind::Response, "Response: " + text};
}

std::string statements_body(const std::vector<std::string>& sqls) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& sql : sqls) w.string(sql);
  w.end_array();
  return out;
}

// Sends one request; a 2xx reply's body is read by read(source) while it arrives, any other status is the
// Response error.
template <class Read>
auto exchange(const RqliteClient& client, std::string url, std::optional<std::string> body, Read read)
    -> asio::awaitable<std::invoke_result_t<Read&, json::Source&>> {
  net::HttpRequest req;
  req.url = std::move(url);
  if (body) {
    req.method = "POST";
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
  }
  auto refused = [](const net::HttpResponse& reply, const std::string& text) {
    std::string message = "HTTP Status: " + net::status_text(reply.status());
    if (!text.empty()) message += ", Message: " + text;
    return response(std::move(message));
  };
  auto failed = [](const net::HttpError& e) {
    return RqliteError(RqliteErrorKind::Http, httpsql::http_error_text(e), e);
  };
  auto sending = httpsql::send_streamed(client.http, std::move(req), std::move(read), httpsql::no_checks,
                                        refused, failed);
  co_return co_await std::move(sending);
}

asio::awaitable<std::vector<RqliteResult>> post(const RqliteClient& client, const std::string& url,
                                                std::vector<std::string> sqls,
                                                result::RowSink* rows = nullptr) {
  return exchange(client, url, statements_body(sqls), [rows](json::Source& s) { return read_body(s, rows); });
}

asio::awaitable<RqliteResult> post_one(const RqliteClient& client, const std::string& url, std::string sql,
                                       result::RowSink* rows = nullptr) {
  std::vector<std::string> sqls;
  sqls.push_back(std::move(sql));
  auto posting = post(client, url, std::move(sqls), rows);
  co_return rqlite_single_result(co_await std::move(posting));
}

// The used result of a reply whose rows went to a sink; a cell that was no value fails it.
asio::awaitable<RqliteResult> post_into(const RqliteClient& client, const std::string& url, std::string sql,
                                        result::RowSink& rows) {
  auto posting = post_one(client, url, std::move(sql), &rows);
  RqliteResult r = co_await std::move(posting);
  if (r.cell_failure) throw response(*r.cell_failure);
  r.rows_to = nullptr;
  co_return r;
}

result::RowList take_rows(RqliteResult& r) {
  if (r.cell_failure) throw response(*r.cell_failure);
  return r.values ? std::move(*r.values) : result::RowList();
}

}  // namespace

RqliteOptions rqlite_client_options(const settings::RqliteConfig& config) {
  RqliteOptions o;
  o.host = config.host.value_or("localhost");
  o.port = config.port.value_or(4001);
  if (config.user || config.password) o.auth.emplace(config.user.value_or(""), config.password.value_or(""));
  o.proxy = config.proxy;
  o.plain_http = !config.https;
  o.allow_invalid_certs = config.allow_invalid_certs;
  return o;
}

RqliteClient new_rqlite_client(asio::any_io_executor executor, RqliteOptions options) {
  const std::string host = options.host.empty() ? std::string() : httpsql::url_host_text(options.host);
  const std::string base =
      std::string(options.plain_http ? "http" : "https") + "://" + host + ":" + std::to_string(options.port);
  const auto parsed = [](const std::string& text) {
    try {
      return net::Url::parse(text).href();
    } catch (const net::UrlError& e) {
      throw RqliteError(RqliteErrorKind::Url, std::string("URL error: ") + e.what());
    }
  };
  auto endpoints = std::make_shared<RqliteEndpoints>();
  endpoints->query = parsed(base + "/db/query?blob_array");
  endpoints->execute = parsed(base + "/db/execute");
  endpoints->transaction = parsed(base + "/db/execute?transaction");
  endpoints->request = parsed(base + "/db/request?blob_array&timings");
  endpoints->status = parsed(base + "/status");

  net::HttpClientOptions http;
  http.user_agent = "Quarnetix";
  if (options.auth) http.auth = net::BasicAuth{options.auth->first, options.auth->second};
  if (options.auth && options.auth->first.empty() && options.auth->second.empty())
    http.auth = std::monostate{};
  http.tls_verify = options.allow_invalid_certs ? net::TlsVerify::None : net::TlsVerify::Full;
  http.connector = httpsql::tunnel_connector(options.proxy);
  if (!options.bounded_replies) http.limits.reply_timeout.reset();
  return RqliteClient{std::move(endpoints),
                      httpsql::make_http_client(std::move(executor), std::move(http), RqliteErrorKind::Http)};
}

std::vector<RqliteResult> read_rqlite_results(std::string_view body, result::RowSink* rows) {
  return httpsql::read_reply_body(body, "", [rows](json::Source& s) { return read_body(s, rows); });
}

RqliteStatus read_rqlite_status(std::string_view body) {
  return httpsql::read_reply_body(body, "", [](json::Source& s) {
    auto status = json::read_value<StatusBody>(s);
    return RqliteStatus{std::move(status.build.version), std::move(status.store.sqlite3.version)};
  });
}

RqliteResult rqlite_single_result(std::vector<RqliteResult> results) {
  if (results.empty()) throw response("No results");
  RqliteResult last = std::move(results.back());
  if (last.error) throw response(*last.error);
  return last;
}

std::uint32_t rqlite_duration(std::optional<float> seconds) {
  if (!seconds) return 0;
  const float ms = *seconds * 1000.0f;
  return httpsql::saturating_millis(static_cast<double>(ms));
}

std::vector<result::Column> rqlite_columns(const RqliteResult& r) {
  const std::size_t n = std::min(r.columns ? r.columns->size() : 0, r.types ? r.types->size() : 0);
  std::vector<result::Column> columns;
  columns.reserve(n);
  for (std::size_t i = 0; i < n; ++i) columns.push_back({(*r.columns)[i], (*r.types)[i]});
  return columns;
}

result::QueryResult rqlite_query_result(RqliteResult r) {
  result::QueryResult result;
  result.rows = take_rows(r);
  result.columns = rqlite_columns(r);
  result.rows_affected = r.rows_affected;
  result.duration = rqlite_duration(r.time);
  return result;
}

asio::awaitable<result::RowList> rqlite_select(const RqliteClient& client, std::string sql) {
  auto posting = post_one(client, client.endpoints->query, std::move(sql));
  RqliteResult r = co_await std::move(posting);
  co_return take_rows(r);
}

asio::awaitable<result::QueryResult> rqlite_request(const RqliteClient& client, std::string sql) {
  auto posting = post_one(client, client.endpoints->request, std::move(sql));
  co_return rqlite_query_result(co_await std::move(posting));
}

asio::awaitable<RqliteResult> rqlite_request_into(const RqliteClient& client, std::string sql,
                                                  result::RowSink& rows) {
  return post_into(client, client.endpoints->request, std::move(sql), rows);
}

asio::awaitable<RqliteResult> rqlite_select_into(const RqliteClient& client, std::string sql,
                                                 result::RowSink& rows) {
  return post_into(client, client.endpoints->query, std::move(sql), rows);
}

asio::awaitable<void> rqlite_execute(const RqliteClient& client, std::string sql) {
  auto posting = post_one(client, client.endpoints->execute, std::move(sql));
  co_await std::move(posting);
}

asio::awaitable<void> rqlite_transaction(const RqliteClient& client, std::vector<std::string> sqls) {
  auto posting = post(client, client.endpoints->transaction, std::move(sqls));
  for (auto& r : co_await std::move(posting)) {
    if (r.error) throw response(*r.error);
  }
}

asio::awaitable<RqliteStatus> rqlite_status(const RqliteClient& client) {
  return exchange(client, client.endpoints->status, std::nullopt, [](json::Source& s) {
    auto status = json::read_value<StatusBody>(s);
    return RqliteStatus{std::move(status.build.version), std::move(status.store.sqlite3.version)};
  });
}

}  // namespace qx::services
