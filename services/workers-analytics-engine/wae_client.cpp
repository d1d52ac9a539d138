/*
 * Sends SQL text in one POST and turns the JSON reply into columns and rows. Both public queries
 * run through run_query and differ in whether they pass a sink. Without one, read_data collects
 * the row objects in Reply and convert_reply lays them out in the order of meta. With one,
 * send_rows writes the rows during parsing, provided meta came before data; otherwise they are
 * collected too. Bad cells are noted while parsing and become errors later.
 */
#include "services/workers-analytics-engine/wae_client.h"

#include <chrono>

#include "httpsql/json_read.h"
#include "httpsql/json_reply.h"
#include "httpsql/streamed_reply.h"
#include "json/record.h"
#include "net/http_status.h"
#include "net/url.h"
#include "net/url_error.h"
#include "result/encoding_row_sink.h"

namespace qx::services {
namespace {

// Shared by read_row and send_rows, so collected and streamed cells convert by the same rules. The
// text has no "Response: " prefix because wae_message adds it.
constexpr httpsql::CellRules kCells{false, "Unsupported 'array' value."};

struct MetaColumn {
  std::string name;
  std::string type;
};

// A cell as read, or the reason it is none.
struct Cell {
  result::SqlValue value;
  // Kept with the cell instead of thrown, since it matters only if meta lists the cell's column:
  // {"a":1,"z":{}} reads well when meta names just a.
  std::optional<std::string> failure;
};
using RowObject = std::vector<httpsql::NamedCell<Cell>>;

struct Reply {
  std::vector<MetaColumn> meta;
  std::vector<RowObject> data;
  // Tells a meta that was read but is empty from one that has not arrived yet.
  bool meta_read = false;
  result::RowSink* rows_to = nullptr;  // where the rows go while they are read, once "meta" named the columns
  std::optional<std::string> failure;  // the first row that did not convert, reported once the body is read
};

std::vector<result::Column> reply_columns(const std::vector<MetaColumn>& meta) {
  std::vector<result::Column> columns;
  columns.reserve(meta.size());
  for (const auto& m : meta) columns.push_back({m.name, m.type});
  return columns;
}

void read_row(json::Source& s, RowObject& row) {
  httpsql::read_row_object(s, row, [](json::Source& src) {
    Cell cell;
    cell.value = httpsql::read_json_cell(src, kCells, cell.failure);
    return cell;
  });
}

// The rows as they are read, each into the sink in the order of the columns, as convert_reply reads them; the
// first row that lacks a column or holds a bad cell is kept as the failure, and no cell goes out after it.
void send_rows(json::Source& s, Reply& r) {
  const auto columns = reply_columns(r.meta);
  result::RowSink& sink = *r.rows_to;
  // Comes before the first row, so the sink gets the columns even when data is empty.
  sink.begin(columns);
  httpsql::ObjectRows rows(columns, &sink);
  httpsql::read_json_list(s, json::kExpectSequence, [&] {
    const bool written = rows.read_row(s, [](json::Source& src, httpsql::ObjectRows::Cell& to) {
      httpsql::read_json_cell(src, kCells, to.failure, to);
    });
    // After the first failure the remaining rows are still parsed, to get through the body, but
    // dropped, so the first reason is the one reported.
    if (r.failure) return rows.drop_row();
    // A row written whole as it was read lacks no column and holds no failed cell.
    if (!rows.whole()) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        // Example for a row not yet written, with columns a and b and the object {"a":1}: a is
        // sent, b is not found, and the row is dropped before end_row.
        const auto* cell = rows.cell(i);
        if (!cell)
          r.failure = "Missing column: " + columns[i].name;
        else if (cell->failure)
          r.failure = *cell->failure;
        if (r.failure) return rows.drop_row();
        if (!written) rows.send(i, sink);
      }
    }
    sink.end_row();
  });
}

void read_data(json::Source& s, Reply& r) {
  // Key order in the JSON decides the path: if data comes before meta, the columns are still
  // unknown, so the rows are collected in r.data even though a sink was given.
  if (r.rows_to && r.meta_read) {
    send_rows(s, r);
    // Null now means the rows have gone out; a pointer still set after the read means they wait in
    // data.
    r.rows_to = nullptr;
    return;
  }
  httpsql::read_json_list(s, json::kExpectSequence, [&] { read_row(s, r.data.emplace_back()); });
}

}  // namespace
}  // namespace qx::services

namespace qx::json {

using namespace services;

template <>
struct Describe<MetaColumn> {
  static const RecordDesc<MetaColumn>& record() {
    using R = MetaColumn;
    static const RecordDesc<R> d{
        "struct MetaColumn",
        "struct MetaColumn with 2 elements",
        {Fields<R>::required<&R::name>("name"), Fields<R>::required<&R::type>("type")}};
    return d;
  }
};

template <>
struct Describe<Reply> {
  static const RecordDesc<Reply>& record() {
    using R = Reply;
    // The order of the fields matters: in the positional form [meta, data], meta is the first
    // element and is therefore read before the rows.
    static const RecordDesc<R> d{
        "struct AnalyticsEngineResponse",
        "struct AnalyticsEngineResponse with 2 elements",
        {{"meta", Presence::Required,
          [](Source& s, R& r) {
            r.meta = read_list<MetaColumn>(s);
            r.meta_read = true;
          },
          &httpsql::never_written<R>},
         {"data", Presence::Required, &services::read_data, &httpsql::never_written<R>}}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::services {

WaeError wae_message(std::string text) {
  return {WaeErrorKind::Message, "Response: " + text};
}

WaeClient new_wae_client(asio::any_io_executor executor, const std::string& account_id, std::string api_token,
                         std::string_view origin) {
  // Percent-encodes the id, so "a/b" becomes "a%2Fb". When there is no usable segment, the raw id
  // goes into the text just so that the error can quote it.
  const auto account = httpsql::path_segment(account_id);
  const std::string text =
      std::string(origin) + "/client/v4/accounts/" + account.value_or(account_id) + "/analytics_engine/sql";
  const auto url_error = [&](std::string_view reason) {
    return WaeError(WaeErrorKind::Url, "URL error: " + std::string(reason) + "\n'" + text + "'");
  };
  if (!account) throw url_error(httpsql::kDotSegmentReason);
  std::string url;
  try {
    url = net::Url::parse(text).href();
  } catch (const net::UrlError& e) {
    throw url_error(e.what());
  }
  return WaeClient{
      std::move(url), std::move(api_token),
      httpsql::make_http_client(std::move(executor), net::HttpClientOptions{}, WaeErrorKind::Http)};
}

namespace {

Reply parse_reply(std::string_view body, const std::string& url) {
  return httpsql::read_reply_body(body, url, [](json::Source& s) { return json::read_value<Reply>(s); });
}

result::QueryResult convert_reply(Reply reply) {
  result::QueryResult result;
  result.columns.reserve(reply.meta.size());
  // The names are moved out of meta here, so the lookups below must use result.columns.
  for (auto& m : reply.meta) result.columns.push_back({std::move(m.name), std::move(m.type)});
  result.rows.reserve(reply.data.size());
  for (auto& object : reply.data) {
    result::Row row;
    row.reserve(result.columns.size());
    for (const auto& column : result.columns) {
      // Looking up by column puts the cells in meta's order and ignores keys that meta does not
      // list.
      Cell* found = httpsql::find_named(object, column.name);
      if (!found) throw wae_message("Missing column: " + column.name);
      if (found->failure) throw wae_message(*found->failure);
      row.push_back(found->value);
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace

result::QueryResult read_wae_reply(std::string_view body, const std::string& url) {
  return convert_reply(parse_reply(body, url));
}

namespace {

asio::awaitable<result::QueryResult> run_query(const WaeClient& client, std::string sql,
                                               result::RowSink* rows) {
  // A coroutine body starts when awaited, so the time covers sending, reading and any rows
  // streamed to the sink, but not convert_reply, which is handed on after elapsed is taken.
  const auto start = std::chrono::steady_clock::now();
  auto req = httpsql::bearer_post(client.url, client.api_token, std::move(sql), false);
  // The sink has to be in the Reply before parsing starts, as read_data looks at it, hence reading
  // into an existing record.
  auto read = [rows](json::Source& s) {
    Reply r;
    r.rows_to = rows;
    json::read_record_into(s, json::Describe<Reply>::record(), r);
    return r;
  };
  // Covers failures noted by send_rows; for collected rows convert_reply throws them itself.
  auto check = [](const Reply& r, const net::HttpResponse&) {
    if (r.failure) throw wae_message(*r.failure);
  };
  auto refused = [](const net::HttpResponse& response, const std::string& body) {
    return wae_message("HTTP Status: " + net::status_text(response.status()) + ", " + body);
  };
  auto failed = [](const net::HttpError& e) {
    return WaeError(WaeErrorKind::Http, httpsql::http_error_text(e), e);
  };
  auto sending = httpsql::send_streamed(client.http, std::move(req), std::move(read), check, refused, failed);
  Reply reply = co_await std::move(sending);
  const std::uint32_t elapsed = httpsql::elapsed_millis(start);
  result::QueryResult result = httpsql::streamed_result(std::move(reply), rows, &convert_reply);
  result.duration = elapsed;
  co_return result;
}

}  // namespace

// Not a coroutine itself: it passes the client on by reference, so the client must outlive the
// returned awaitable, while sql is moved into it.
asio::awaitable<result::QueryResult> wae_query(const WaeClient& client, std::string sql) {
  return run_query(client, std::move(sql), nullptr);
}

// The sink is held as a pointer and must also live until the awaitable has finished.
asio::awaitable<result::QueryResult> wae_query_into(const WaeClient& client, std::string sql,
                                                    result::RowSink& rows) {
  return run_query(client, std::move(sql), &rows);
}

}  // namespace qx::services
