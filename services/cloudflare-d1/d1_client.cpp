/*
 * Runs SQL text against a Cloudflare D1 database over HTTP and turns the JSON reply into results.
 * Every request goes through one coroutine, which posts the text, reads the body through the
 * record descriptions and keeps the last result item. Rows are either collected or passed to a row
 * sink while the body is read; the sink pointer is copied down from record to record before each
 * is read. A cell that does not convert is noted and not thrown at once, so the calling function
 * decides whether it matters.
 */
#include "services/cloudflare-d1/d1_client.h"

#include <cmath>

#include "cloudflare/api.h"
#include "httpsql/json_read.h"
#include "httpsql/json_reply.h"
#include "httpsql/streamed_reply.h"
#include "json/record.h"
#include "net/url.h"
#include "net/url_error.h"
#include "result/encoding_row_sink.h"

namespace qx::services {
namespace {

constexpr httpsql::CellRules kCells{true, "Invalid blob value."};

// With rows_to set, the rows go there as they are read; D1Item and D1Data pass it down.
struct D1Results {
  std::vector<std::string> columns;
  result::RowList rows;
  // Text of a cell that did not convert. It is kept rather than thrown, so take_rows and
  // d1_request_into report it while d1_execute ignores it.
  std::optional<std::string> cell_failure;
  result::RowSink* rows_to = nullptr;
};
struct D1Meta {
  std::uint64_t changes = 0;
  float duration = 0;
};
struct D1Item {
  D1Results results;
  D1Meta meta;
  result::RowSink* rows_to = nullptr;
};
struct D1Data {
  std::vector<D1Item> result;
  result::RowSink* rows_to = nullptr;
};

// The columns as far as read: D1 names them before the rows and gives no types.
std::vector<result::Column> named_columns(const std::vector<std::string>& names) {
  std::vector<result::Column> columns;
  columns.reserve(names.size());
  for (const auto& name : names) columns.push_back({name, std::string()});
  return columns;
}

// The columns must have been read before this runs with a sink, since begin gets whatever
// r.columns holds at that moment. With a sink set, r.rows stays empty.
void read_rows(json::Source& s, D1Results& r) {
  if (r.rows_to) {
    result::RowSink& sink = *r.rows_to;
    // A reply with several result items calls begin once for each, on the same sink, so the last
    // item's rows stand alone only if the sink starts over at begin.
    sink.begin(named_columns(r.columns));
    result::with_row_sink(sink, [&](auto& to) {
      httpsql::JsonCells cells{kCells, r.cell_failure, to};
      httpsql::read_json_rows(s, json::kExpectSequence, cells, [&](std::size_t n) { cells.end_row(n); });
    });
    return;
  }
  httpsql::read_json_list(s, json::kExpectSequence, [&] {
    auto& row = r.rows.emplace_back();
    httpsql::read_json_list(s, json::kExpectSequence,
                            [&] { row.push_back(httpsql::read_json_cell(s, kCells, r.cell_failure)); });
  });
}

}  // namespace
}  // namespace qx::services

namespace qx::json {

using namespace services;

template <>
struct Describe<D1Results> {
  static const RecordDesc<D1Results>& record() {
    using R = D1Results;
    // The order of the fields counts: a record may also come as a plain array of its values, and
    // then columns is the first element and rows the second.
    static const RecordDesc<R> d{
        "struct D1Results",
        "struct D1Results with 2 elements",
        {list_field<R, &R::columns>("columns"),
         {"rows", Presence::Required, &services::read_rows, &httpsql::never_written<R>}}};
    return d;
  }
};

template <>
struct Describe<D1Meta> {
  static const RecordDesc<D1Meta>& record() {
    using R = D1Meta;
    static const RecordDesc<R> d{
        "struct D1QueryMeta",
        "struct D1QueryMeta with 2 elements",
        {{"changes", Presence::Required,
          [](Source& s, R& r) { r.changes = httpsql::read_json_integer<std::uint64_t>(s, "u64"); },
          &httpsql::never_written<R>},
         {"duration", Presence::Required,
          [](Source& s, R& r) { r.duration = static_cast<float>(httpsql::read_json_f64(s)); },
          &httpsql::never_written<R>}}};
    return d;
  }
};

template <>
struct Describe<D1Item> {
  static const RecordDesc<D1Item>& record() {
    using R = D1Item;
    static const RecordDesc<R> d{"struct D1QueryResult",
                                 "struct D1QueryResult with 2 elements",
                                 {{"results", Presence::Required,
                                   [](Source& s, R& r) {
                                     // Must precede the read below, because read_rows looks at the
                                     // pointer as soon as it meets the rows.
                                     r.results.rows_to = r.rows_to;
                                     read_record_into(s, Describe<D1Results>::record(), r.results);
                                   },
                                   &httpsql::never_written<R>},
                                  Fields<R>::required<&R::meta>("meta")}};
    return d;
  }
};

template <>
struct Describe<D1Data> {
  static const RecordDesc<D1Data>& record() {
    using R = D1Data;
    static const RecordDesc<R> d{"struct Data",
                                 "struct Data with 1 element",
                                 {{"result", Presence::Required,
                                   [](Source& s, R& r) {
                                     httpsql::read_json_list(s, kExpectSequence, [&] {
                                       D1Item item;
                                       item.rows_to = r.rows_to;
                                       read_record_into(s, Describe<D1Item>::record(), item);
                                       r.result.push_back(std::move(item));
                                     });
                                   },
                                   &httpsql::never_written<R>}}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::services {
namespace {

D1Error response(std::string text) {
  return {D1ErrorKind::Response, "Response: " + text};
}

D1Error url_error(std::string_view reason, const std::string& text) {
  return {D1ErrorKind::Url, "URL error: " + std::string(reason) + "\n'" + text + "'"};
}

// Moves out only the rows, so d1_query can still read columns, changes and duration from r
// afterwards.
result::RowList take_rows(D1QueryResult& r) {
  if (r.cell_failure) throw response(*r.cell_failure);
  return std::move(r.rows);
}

}  // namespace

D1Client new_d1_client(asio::any_io_executor executor, const settings::CloudflareD1Config& config) {
  const std::string origin = cloudflare::api_origin(config.api_origin);
  const auto account = httpsql::path_segment(config.account_id);
  const auto database = httpsql::path_segment(config.database_id);
  // An id that is no path segment is put in as given, so that the error text can show it; no
  // client is made with that address.
  const std::string text = origin + "/client/v4/accounts/" + account.value_or(config.account_id) +
                           "/d1/database/" + database.value_or(config.database_id) + "/raw";
  // Checked before parsing, because the URL parser would resolve dot segments: an account of ..
  // would turn /client/v4/accounts/../d1 into /client/v4/d1.
  if (!account || !database) throw url_error(httpsql::kDotSegmentReason, text);
  std::string url;
  try {
    url = net::Url::parse(text).href();
  } catch (const net::UrlError& e) {
    throw url_error(e.what(), text);
  }
  return D1Client{
      std::move(url), config.api_token,
      httpsql::make_http_client(std::move(executor), net::HttpClientOptions{}, D1ErrorKind::Http)};
}

std::string d1_failure_text(std::uint16_t status, std::string_view body) {
  return cloudflare::status_and_last_error(status, cloudflare::read_errors(body));
}

std::uint32_t d1_duration(float ms) {
  return httpsql::saturating_millis(std::round(static_cast<double>(ms)));
}

namespace {

// client is held by reference across the suspension, so it must outlive the returned awaitable;
// the text is taken by value into the coroutine. rows may be null, which means that the rows are
// collected in the result.
asio::awaitable<D1QueryResult> request(const D1Client& client, std::string sql, result::RowSink* rows) {
  auto req = httpsql::bearer_post(client.url, client.api_token, httpsql::json_text_object("sql", sql), true);
  auto read = [rows](json::Source& s) {
    D1Data data;
    data.rows_to = rows;
    json::read_record_into(s, json::Describe<D1Data>::record(), data);
    return data;
  };
  // Guards the back() below, which needs at least one item.
  auto check = [](const D1Data& data, const net::HttpResponse&) {
    if (data.result.empty()) throw response("No results");
  };
  // A failure body that does not read is a Decode failure, like a success body.
  auto refused = [](const net::HttpResponse& reply, const std::string& body) {
    // d1_failure_text throws json::Error on a body that is not the expected JSON. Rethrown as an
    // HttpError it ends up with kind Http, so an HTML page behind a 502 gives a text starting with
    // HTTP: and not Response:.
    try {
      return response(d1_failure_text(reply.status(), body));
    } catch (const json::Error& e) {
      throw net::HttpError::decode(e, reply.url());
    }
  };
  auto failed = [](const net::HttpError& e) {
    return D1Error(D1ErrorKind::Http, httpsql::http_error_text(e), e);
  };
  auto sending = httpsql::send_streamed(client.http, std::move(req), std::move(read), check, refused, failed);
  D1Data data = co_await std::move(sending);
  // A text of several statements yields one item for each; those before the last are dropped here,
  // with their changes and durations.
  D1Item& last = data.result.back();
  co_return D1QueryResult{std::move(last.results.columns), std::move(last.results.rows),
                          std::move(last.results.cell_failure), last.meta.changes, last.meta.duration};
}

}  // namespace

asio::awaitable<D1QueryResult> d1_request(const D1Client& client, std::string sql) {
  return request(client, std::move(sql), nullptr);
}

asio::awaitable<D1QueryResult> d1_request_into(const D1Client& client, std::string sql,
                                               result::RowSink& rows) {
  auto requesting = request(client, std::move(sql), &rows);
  D1QueryResult r = co_await std::move(requesting);
  // By now rows may already have reached the sink, so a caller that gets this error must not treat
  // them as a complete result.
  if (r.cell_failure) throw response(*r.cell_failure);
  co_return r;
}

std::vector<result::Column> d1_columns(const D1QueryResult& r) {
  return named_columns(r.columns);
}

asio::awaitable<result::RowList> d1_select(const D1Client& client, std::string sql) {
  auto requesting = d1_request(client, std::move(sql));
  D1QueryResult r = co_await std::move(requesting);
  co_return take_rows(r);
}

asio::awaitable<result::QueryResult> d1_query(const D1Client& client, std::string sql) {
  auto requesting = d1_request(client, std::move(sql));
  D1QueryResult r = co_await std::move(requesting);
  result::QueryResult result;
  result.rows = take_rows(r);
  result.columns = named_columns(r.columns);
  result.rows_affected = r.changes;
  result.duration = d1_duration(r.duration);
  co_return result;
}

// Waits for the reply and drops it. A refused statement or an empty result list still throws, but
// a cell that failed to convert does not.
asio::awaitable<void> d1_execute(const D1Client& client, std::string sql) {
  auto requesting = d1_request(client, std::move(sql));
  co_await std::move(requesting);
}

}  // namespace qx::services
