#pragma once
// The Trino and Presto statement protocol: one POST of the SQL text, then GET of each nextUri until a reply
// carries none, with the connection's session kept in request headers. One implementation serves both;
// the family chooses the header prefix and which session headers exist.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engines/trino/trino_reply.h"
#include "engines/trino/trino_session.h"
#include "httpsql/http_common.h"
#include "net/http_client.h"
#include "net/url.h"
#include "result/value.h"
#include "settings/config.h"

namespace qx::engines {

enum class TrinoErrorKind { Http, Url, InvalidHeaderValue, Status, RetriesExhausted, Query, Base64 };
using TrinoError = httpsql::EngineError<TrinoErrorKind>;

struct TrinoClient {
  TrinoFamily family = TrinoFamily::Trino;
  SessionHeaders headers;  // sent with every request; rewritten by replies
  net::Url url;            // the statement endpoint
  net::HttpClient http;    // shared by clones
  // The Authorization header's value, shared by clones; none without credentials.
  std::shared_ptr<const std::string> authorization;
  // Waits between retries; the protocol's own values unless a test shortens them.
  std::chrono::milliseconds unavailable_wait{75};
  // The last next URI's text up to its path, and whether that is the statement's origin: a statement's
  // next URIs share it, and it alone decides.
  std::string next_origin_text;
  bool next_origin_same = false;
};

// Builds the client of a "Trino" or "Presto" record; sends nothing. Throws TrinoError (Url,
// InvalidHeaderValue, Http).
TrinoClient trino_connect(asio::any_io_executor executor, const settings::TrinoConfig& config);
TrinoClient presto_connect(asio::any_io_executor executor, const settings::PrestoConfig& config);

// Copies the session headers and the URL; shares the HTTP client and the credentials.
TrinoClient clone_trino_client(const TrinoClient& client);

// Whether the session is inside a transaction: the transaction id the server started and has not cleared.
bool trino_in_transaction(const TrinoClient& client);

// Runs one statement to its end; the caller holds the client exclusively. Throws TrinoError.
asio::awaitable<result::QueryResult> trino_query(TrinoClient& client, std::string sql);

// trino_query with the rows written into `rows`, converted, as each reply is read: the result carries no
// rows.
asio::awaitable<result::QueryResult> trino_query_into(TrinoClient& client, std::string sql,
                                                      result::RowSink& rows);

struct TrinoStatement {
  std::string sql;
};
struct TrinoNext {
  std::string uri;
};
using TrinoStep = std::variant<TrinoStatement, TrinoNext>;
// One request and its reply, with retries and session updates. Throws TrinoError.
asio::awaitable<TrinoQueryResponse> trino_fetch_step(TrinoClient& client, TrinoStep step,
                                                     TrinoRowStream* stream = nullptr);

// The SQL text as it is sent: trimmed of white space, then of every ";" at its end.
std::string trino_statement_text(std::string_view sql);
// The wait a 429 asks for: Retry-After as whole seconds ("+" allowed), else 1 second.
std::chrono::seconds trino_retry_after(const net::HttpHeaders& headers);

}  // namespace qx::engines
