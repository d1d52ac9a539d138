/*
 * Runs SQL over HTTP against a Trino or Presto server. A settings record becomes a client with its
 * URL, session headers and credentials; run_query then calls trino_fetch_step for the statement
 * and for each next URI, until a reply has none. Successful replies rewrite the client's session
 * headers, and the following request sends them, so the steps of one client must run one after
 * another. Rows are gathered in the result or passed to a sink, and TrinoRowStream carries the
 * columns and progress from reply to reply.
 */
#include "engines/trino/trino_client.h"

#include <iterator>

#include "httpsql/streamed_reply.h"
#include "httpsql/text.h"
#include "json/error.h"
#include "net/http_status.h"
#include "net/url_error.h"
#include "support/base64.h"

namespace qx::engines {
namespace {

// Counted after the first attempt and anew for each step, so one step sends at most six requests.
constexpr int kMaxRetries = 5;

TrinoError error(TrinoErrorKind kind, std::string text) {
  return {kind, std::move(text)};
}
// Keeps the HttpError itself beside its text, so a caller can still look at the cause.
TrinoError http_failure(const net::HttpError& e) {
  return {TrinoErrorKind::Http, httpsql::http_error_text(e), e};
}

std::string prefix(TrinoFamily family) {
  return family == TrinoFamily::Trino ? "X-Trino-" : "X-Presto-";
}

// Serves both settings records, which need the same member names and an auth variant with Password
// and Jwt alternatives. With any other alternative the client has no Authorization value.
template <class Config>
TrinoClient build(asio::any_io_executor executor, TrinoFamily family, const Config& config) {
  using Auth = std::remove_cvref_t<decltype(config.auth)>;
  const bool https = config.protocol == settings::HttpProtocol::Https;
  const std::string host =
      httpsql::url_host_text(config.host.empty() ? std::string("localhost") : config.host);
  const std::uint16_t port = config.port.value_or(https ? 443 : 8080);
  const std::string text =
      std::string(https ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/v1/statement";
  std::optional<net::Url> url;
  try {
    url = net::Url::parse(text);
  } catch (const net::UrlError& e) {
    throw error(TrinoErrorKind::Url, std::string("URL error: ") + e.what());
  }

  std::shared_ptr<const std::string> authorization;
  if (auto* password = std::get_if<typename Auth::Password>(&config.auth.value)) {
    // Basic credentials are the Base64 of "user:password": user "a" with password "b" is sent as
    // "Basic YTpi".
    const std::string pair = config.user + ":" + password->password;
    authorization = std::make_shared<const std::string>(
        "Basic " + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size())));
  } else if (auto* jwt = std::get_if<typename Auth::Jwt>(&config.auth.value)) {
    authorization = std::make_shared<const std::string>("Bearer " + jwt->token);
  }

  SessionHeaders headers;
  const std::string p = prefix(family);
  // A value that cannot be a header ends the connect here, instead of leaving a session that
  // silently lacks it.
  const auto insert = [&](const std::string& name, const std::string& value) {
    if (!insert_session_header(headers, p + name, value))
      throw error(TrinoErrorKind::InvalidHeaderValue, "Invalid header value: " + value);
  };
  insert("User", config.user);
  // "NONE" is the value trino_in_transaction reads as being outside a transaction.
  insert("Transaction-Id", "NONE");
  insert("Time-Zone", "UTC");
  insert("Source", "Quarnetix");
  // Set before any statement runs; session properties from later replies are merged into this
  // header.
  if (family == TrinoFamily::Presto) insert("Session", "offset_clause_enabled=true");
  // Left out when empty, so no empty header is sent and a statement can still set the catalog or
  // schema later.
  if (!config.catalog.empty()) insert("Catalog", config.catalog);
  if (!config.schema.empty()) insert("Schema", config.schema);

  net::HttpClientOptions options;
  options.total_timeout = std::chrono::seconds(60);
  if (config.allow_invalid_certs) options.tls_verify = net::TlsVerify::None;
  options.connector = httpsql::tunnel_connector(config.proxy);
  auto http = httpsql::make_http_client(std::move(executor), std::move(options), TrinoErrorKind::Http);
  return TrinoClient{family, std::move(headers), std::move(*url), std::move(http), std::move(authorization)};
}

// Credentials go only where the statement went: the same scheme, host and port. A link elsewhere, or to
// http when statements go over https, is followed without them.
bool same_origin(const net::Url& a, const net::Url& b) {
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() && a.port() == b.port();
}

// "http://" or "https://", an authority and the "/" after it: the parse of such text alone decides the
// origin, and nothing after it can fail to parse. Empty for any other form.
std::string_view origin_text(std::string_view uri) {
  const std::size_t start = uri.starts_with("http://") ? 7 : uri.starts_with("https://") ? 8 : 0;
  if (start == 0) return {};
  const auto end = uri.find_first_of("/\\?#", start);
  // Refuses an empty authority, one that nothing ends, and one ended by a backslash, "?" or "#".
  // These are left to the full parse, so the shortcut covers just the plain form.
  if (end == std::string_view::npos || end == start || uri[end] != '/') return {};
  return uri.substr(0, end + 1);
}

// same_origin for a next URI, parsed only when its origin text is not the last one's.
bool next_same_origin(TrinoClient& client, const std::string& uri) {
  const std::string_view text = origin_text(uri);
  // The check for empty text is needed: next_origin_text starts out empty, and a URI of an unusual
  // form would otherwise match it and take an answer that was not worked out for it.
  if (!text.empty() && text == client.next_origin_text) return client.next_origin_same;
  bool same = false;
  try {
    // A URI that does not parse ends the statement as an Http error before anything is sent to it,
    // and the remembered origin stays as it was.
    same = same_origin(net::Url::parse(uri), client.url);
  } catch (const net::UrlError& e) {
    throw http_failure(net::HttpError::builder(std::string("invalid next URI: ") + e.what()));
  }
  // Stored after the parse has succeeded, as a copy, since the view points into the caller's URI.
  client.next_origin_text = text;
  client.next_origin_same = same;
  return same;
}

// Appended with the vector's own growth: reserving exactly each page's rows would move every earlier row
// again on every page.
void append_rows(result::RowList& rows, result::RowList page) {
  // The first page is taken over whole; later ones have their rows moved, so cell text is not
  // copied.
  if (rows.empty()) {
    rows = std::move(page);
  } else {
    rows.insert(rows.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
  }
}

// Suspends the coroutine on its own executor, leaving the thread free for other work.
asio::awaitable<void> wait(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

TrinoClient trino_connect(asio::any_io_executor executor, const settings::TrinoConfig& config) {
  return build(std::move(executor), TrinoFamily::Trino, config);
}

TrinoClient presto_connect(asio::any_io_executor executor, const settings::PrestoConfig& config) {
  return build(std::move(executor), TrinoFamily::Presto, config);
}

bool trino_in_transaction(const TrinoClient& client) {
  const auto id = client.headers.get(prefix(client.family) + "Transaction-Id");
  return id && *id != "NONE";
}

TrinoClient clone_trino_client(const TrinoClient& client) {
  // The memberwise copy also takes the retry wait and the remembered origin, which stays valid
  // because the copy has the same statement URL.
  return client;
}

// A server takes one statement without its terminator: " SELECT 1;; " is sent as "SELECT 1".
std::string trino_statement_text(std::string_view sql) {
  sql = httpsql::trim_white_space(sql);
  while (!sql.empty() && sql.back() == ';') sql.remove_suffix(1);
  return std::string(sql);
}

std::chrono::seconds trino_retry_after(const net::HttpHeaders& headers) {
  auto value = headers.first("Retry-After");
  if (!value) return std::chrono::seconds(1);
  std::string_view v = *value;
  // Drops a single "+": "+5" waits 5 seconds, while "++5" and a lone "+" fall back to 1.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || !httpsql::visible_ascii(*value)) return std::chrono::seconds(1);
  std::uint64_t seconds = 0;
  for (char c : v) {
    // The header's date form ends here too, at its first letter, and gives 1 second.
    if (c < '0' || c > '9') return std::chrono::seconds(1);
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. For 18446744073709551616 the last digit
    // meets 1844674407370955161 > 1844674407370955160 and the wait falls back to 1 second.
    if (seconds > (UINT64_MAX - digit) / 10) return std::chrono::seconds(1);
    seconds = seconds * 10 + digit;
  }
  // Far beyond any real wait; kept within what the timer can represent.
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 40;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

asio::awaitable<TrinoQueryResponse> trino_fetch_step(TrinoClient& client, TrinoStep step,
                                                     TrinoRowStream* stream) {
  bool send_credentials = true;
  // Decided once for all tries of the step. A statement goes to the client's own URL, so only a
  // next URI needs the comparison.
  if (auto* next = std::get_if<TrinoNext>(&step)) send_credentials = next_same_origin(client, next->uri);
  for (int retries = 0;;) {
    // Built afresh on each try, because sending consumes it; the step itself is only copied from,
    // so a retry repeats the same request.
    net::HttpRequest request;
    request.headers = client.headers.fields();
    if (auto* statement = std::get_if<TrinoStatement>(&step)) {
      request.method = "POST";
      request.url = client.url.href();
      request.headers.emplace_back("Content-Type", "text/plain");
      request.body = statement->sql;
    } else {
      request.url = std::get<TrinoNext>(step).uri;
    }
    // Kept apart from the session headers, which also go to other origins, and therefore added per
    // request.
    if (client.authorization && send_credentials)
      request.headers.emplace_back("Authorization", *client.authorization);
    try {
      auto sending = client.http.send(std::move(request));
      net::HttpResponse response = co_await std::move(sending);
      const std::uint16_t status = response.status();
      if (response.success()) {
        // Done before the body is read: a reply that then fails to parse, or that carries a query
        // error, has still changed the session.
        apply_session_updates(client.family, client.headers, response.headers());
        auto reading = httpsql::read_reply_streamed(
            response, [stream](json::Source& s) { return read_trino_reply(s, stream); });
        co_return co_await std::move(reading);
      }
      // Too many requests and the gateway statuses 502 to 504 are tried again; any other
      // unsuccessful status ends the step with its body in the error.
      if (status == 429 || (status >= 502 && status <= 504)) {
        // The sixth such reply makes retries 6 and throws without a further wait.
        if (++retries > kMaxRetries) {
          throw error(TrinoErrorKind::RetriesExhausted, "Request failed after " +
                                                            std::to_string(kMaxRetries) +
                                                            " retries. Status: " + net::status_text(status));
        }
        // A 429 waits as long as the server asks; the others use the client's fixed pause.
        const auto pause =
            status == 429
                ? std::chrono::duration_cast<std::chrono::milliseconds>(trino_retry_after(response.headers()))
                : client.unavailable_wait;
        co_await wait(pause);
        continue;
      }
      auto reading = response.error_text();
      const std::string body = co_await std::move(reading);
      std::string text = "HTTP Status: " + net::status_text(status);
      if (!body.empty()) text += ", Body: " + body;
      throw error(TrinoErrorKind::Status, std::move(text));
    } catch (const net::HttpError& e) {
      // A failure of the exchange itself is not retried: it leaves the loop at once.
      throw http_failure(e);
    }
  }
}

namespace {

// Runs the statement, its rows kept in the result or, with a sink, written there as each reply is read.
asio::awaitable<result::QueryResult> run_query(TrinoClient& client, std::string sql, result::RowSink* sink) {
  // Lives for the whole statement, so first, begun and failure carry over from one reply to the
  // next.
  TrinoRowStream stream;
  stream.sink = sink;
  // A reference, not a copy: columns found while a reply is being read and columns set below are
  // the same object, and the next reply's rows are read by them.
  auto& columns = stream.columns;
  result::RowList rows;
  std::optional<std::uint64_t> update_count;
  TrinoStep step = TrinoStatement{trino_statement_text(sql)};
  for (;;) {
    auto fetching = trino_fetch_step(client, std::move(step), sink ? &stream : nullptr);
    TrinoQueryResponse reply = co_await std::move(fetching);
    // Comes before the reply's rows or counts are used, so a failed query yields no result. Rows
    // already streamed stay in the sink.
    if (reply.error) throw error(TrinoErrorKind::Query, fmt_query_error(*reply.error));
    // Once known, columns are kept and later ones ignored; the same goes for the update count.
    if (stream.first || !columns) columns = std::move(reply.columns);
    if (stream.first || !update_count) update_count = reply.update_count;
    // From now on read_data may stream rows by the statement's columns even if a reply does not
    // repeat them.
    stream.first = false;
    // The reader notes a bad varbinary cell and reads on, so the failure is raised here, after the
    // whole reply.
    if (stream.failure) throw error(TrinoErrorKind::Base64, "Base64 decode error: " + *stream.failure);
    // Rows that come before any columns have nothing to be read by, and are dropped.
    if (reply.data && columns) {
      // With a sink, this is reached when the reply gave its data before its columns: those rows
      // were kept, and are converted and sent now.
      if (auto failed = trino_convert_page(*reply.data, *columns))
        throw error(TrinoErrorKind::Base64, "Base64 decode error: " + *failed);
      if (!sink) {
        append_rows(rows, std::move(*reply.data));
      } else {
        // stream_rows sets the same flag, so begin is called once per statement whichever way the
        // first rows come.
        if (!stream.begun) sink->begin(trino_result_columns(*columns));
        stream.begun = true;
        result::send_rows(*reply.data, *sink);
      }
    }
    if (reply.next_uri) {
      step = TrinoNext{std::move(*reply.next_uri)};
      continue;
    }
    result::QueryResult result;
    if (columns) result.columns = trino_result_columns(*columns);
    // A statement without rows still tells the sink its columns, possibly none.
    if (sink && !stream.begun) sink->begin(result.columns);
    result.rows = std::move(rows);
    result.rows_affected = update_count;
    // Taken from the last reply, in milliseconds, with 0 when the server gave no time.
    result.duration = static_cast<std::uint32_t>(reply.stats.elapsed_time_millis.value_or(0));
    co_return result;
  }
}

}  // namespace

asio::awaitable<result::QueryResult> trino_query(TrinoClient& client, std::string sql) {
  return run_query(client, std::move(sql), nullptr);
}

asio::awaitable<result::QueryResult> trino_query_into(TrinoClient& client, std::string sql,
                                                      result::RowSink& rows) {
  // The sink is held by pointer while the coroutine is suspended, so it and the client must
  // outlive the awaited call.
  return run_query(client, std::move(sql), &rows);
}

}  // namespace qx::engines
