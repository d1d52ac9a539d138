/*
 * Sends SQL text in one POST and turns the JSON reply into a query result. The reply is read into
 * column descriptions and row objects through the Describe records, which have to be declared
 * ahead of the first read_value<Reply>. convert_reply then lines each row object up with the
 * columns by name. A value that cannot be a cell is only noted while reading and raised in that
 * last step, so it matters only where a column asks for it.
 */
#include "engines/workers-analytics-engine/wae_client.h"

#include <chrono>

#include "engines/json_read.h"
#include "engines/service_common.h"
#include "engines/streamed_reply.h"
#include "json/record.h"
#include "net/http_status.h"
#include "net/url.h"
#include "net/url_error.h"

namespace qx::engines {
namespace {

constexpr CellRules kCells{false, "Unsupported 'array' value."};

struct MetaColumn {
  std::string name;
  std::string type;
};

// A cell as read, or the reason it is none.
struct Cell {
  db::SqlValue value;
  std::optional<std::string> failure;
};
using RowObject = std::vector<NamedCell<Cell>>;

struct Reply {
  std::vector<MetaColumn> meta;
  std::vector<RowObject> data;
};

void read_data(json::Source& s, Reply& r) {
  read_json_list(s, json::kExpectSequence, [&] {
    read_row_object(s, r.data.emplace_back(), [](json::Source& src) {
      Cell cell;
      cell.value = read_json_cell(src, kCells, cell.failure);
      return cell;
    });
  });
}

}  // namespace
}  // namespace qx::engines

namespace qx::json {

using namespace engines;

template <>
struct Describe<MetaColumn> {
  static const RecordDesc<MetaColumn>& record() {
    using R = MetaColumn;
    static const RecordDesc<R> d{"struct MetaColumn", "struct MetaColumn with 2 elements",
                                 {Fields<R>::required<&R::name>("name"), Fields<R>::required<&R::type>("type")}};
    return d;
  }
};

// data has its own reader because the members of its rows are named by the result's columns, not
// by fixed fields. The slot for writing gets never_written, which does nothing.
template <>
struct Describe<Reply> {
  static const RecordDesc<Reply>& record() {
    using R = Reply;
    static const RecordDesc<R> d{"struct AnalyticsEngineResponse", "struct AnalyticsEngineResponse with 2 elements",
                                 {list_field<R, &R::meta>("meta"),
                                  {"data", Presence::Required, &engines::read_data, &never_written<R>}}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::engines {

WaeError wae_message(std::string text) { return {WaeErrorKind::Message, "Response: " + text}; }

WaeClient new_wae_client(asio::any_io_executor executor, const std::string& account_id, std::string api_token,
                         std::string_view origin) {
  // An id of . or .. has no segment, since the URL parser would resolve it and change the path.
  // The raw id then goes into the text only so that the error can quote it.
  const auto account = path_segment(account_id);
  const std::string text =
      std::string(origin) + "/client/v4/accounts/" + account.value_or(account_id) + "/analytics_engine/sql";
  const auto url_error = [&](std::string_view reason) {
    return WaeError(WaeErrorKind::Url, "URL error: " + std::string(reason) + "\n'" + text + "'");
  };
  if (!account) throw url_error(kDotSegmentReason);
  std::string url;
  try {
    // A bad origin fails here, when the client is made, and not at the first query.
    url = net::Url::parse(text).href();
  } catch (const net::UrlError& e) {
    throw url_error(e.what());
  }
  return WaeClient{std::move(url), std::move(api_token),
                   make_http_client(std::move(executor), net::HttpClientOptions{}, WaeErrorKind::Http)};
}

namespace {

Reply parse_reply(std::string_view body, const std::string& url) {
  return read_reply_body(body, url, [](json::Source& s) { return json::read_value<Reply>(s); });
}

db::QueryResult convert_reply(Reply reply) {
  db::QueryResult result;
  result.columns.reserve(reply.meta.size());
  for (auto& m : reply.meta) result.columns.push_back({std::move(m.name), std::move(m.type)});
  result.rows.reserve(reply.data.size());
  for (auto& object : reply.data) {
    db::Row row;
    row.reserve(result.columns.size());
    for (const auto& column : result.columns) {
      // The order of meta decides the order of the cells. Members that no column names are
      // ignored, while a column without its member fails the whole result and is not filled with
      // null.
      Cell* found = find_named(object, column.name);
      if (!found) throw wae_message("Missing column: " + column.name);
      if (found->failure) throw wae_message(*found->failure);
      // Copied, not moved: two columns of one name find the same cell, and a move would leave
      // nothing for the second.
      row.push_back(found->value);
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace

db::QueryResult read_wae_reply(std::string_view body, const std::string& url) {
  return convert_reply(parse_reply(body, url));
}

asio::awaitable<db::QueryResult> wae_query(const WaeClient& client, std::string sql) {
  const auto start = std::chrono::steady_clock::now();
  auto req = bearer_post(client.url, client.api_token, std::move(sql), false);
  Reply reply;
  try {
    auto sending = client.http.send(std::move(req));
    net::HttpResponse response = co_await std::move(sending);
    if (!response.success()) {
      auto reading = response.error_text();
      const std::string text = co_await std::move(reading);
      throw wae_message("HTTP Status: " + net::status_text(response.status()) + ", " + text);
    }
    auto reading = read_reply_streamed(response, [](json::Source& s) { return json::read_value<Reply>(s); });
    reply = co_await std::move(reading);
  } catch (const net::HttpError& e) {
    // Covers the send and both ways of reading the body. The status error thrown above is already
    // a WaeError and passes this handler by.
    throw WaeError(WaeErrorKind::Http, http_error_text(e), e);
  }
  // Taken before the conversion, so the duration covers the request and the reading of the reply
  // alone.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  db::QueryResult result = convert_reply(std::move(reply));
  result.duration = saturating_millis(static_cast<double>(elapsed.count()));
  co_return result;
}

}  // namespace qx::engines
