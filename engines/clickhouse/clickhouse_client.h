#pragma once
// The ClickHouse client: one HTTP POST per statement against the server's HTTP interface, asking for
// JSONCompactStrings, all statements of one client in one server session.

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engines/http_engine_options.h"
#include "httpsql/http_common.h"
#include "httpsql/json_reply.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "net/url.h"
#include "result/value.h"

namespace qx::engines {

enum class ClickHouseErrorKind {
  Http,
  Url,
  InvalidHeaderValue,
  Message,
  MissingContentType,
  InvalidContentType
};
using ClickHouseError = httpsql::EngineError<ClickHouseErrorKind>;

// A read-only connection's statements carry readonly=2 (reads and changes of settings only), which the server
// holds to whatever the statement calls. The first statement is preceded by a probe with it:
// a server that refuses the setting (a user whose profile pins it, a
// server without it) gets none after that, and the caller's
// text check guards alone. Any other failure of the probe fails its statement, and the next one probes again.
enum class ClickHouseReadOnly : std::uint8_t { Off, Probe, On };

struct ClickHouseClient {
  ClickHouseClient(net::Url base, std::string session, std::optional<std::string> db, net::HttpClient client)
      : url(std::move(base)),
        session_id(std::move(session)),
        database(std::move(db)),
        http(std::move(client)) {}
  ClickHouseClient(const ClickHouseClient& other)
      : url(other.url),
        session_id(other.session_id),
        database(other.database),
        session_timeout(other.session_timeout),
        session_started(other.session_started.load(std::memory_order_relaxed)),
        read_only(other.read_only.load(std::memory_order_relaxed)),
        http(other.http) {}

  net::Url url;
  std::string session_id;  // empty: each statement stands alone, outside any server session
  std::optional<std::string>
      database;  // sent until the first 2xx reply of the session, or always without one
  std::uint32_t session_timeout = 600;
  std::atomic<bool> session_started{false};
  // Probe: a read-only connection's client whose server was not asked yet.
  std::atomic<ClickHouseReadOnly> read_only{ClickHouseReadOnly::Off};
  net::HttpClient http;  // copies share its connections
};
using ClickHouseClientPtr = std::shared_ptr<ClickHouseClient>;

// Builds the client; sends nothing. Throws ClickHouseError (Url, InvalidHeaderValue, Http).
ClickHouseClientPtr clickhouse_connect(asio::any_io_executor executor, const ClickHouseOptions& options);
// Runs one statement. Throws ClickHouseError.
asio::awaitable<result::QueryResult> clickhouse_query(ClickHouseClientPtr client, std::string sql);
// The same with the rows written to `rows` while the reply arrives; the result holds no rows.
asio::awaitable<result::QueryResult> clickhouse_query_into(ClickHouseClientPtr client, std::string sql,
                                                           result::RowSink& rows);
// A copy with its own session_started, sharing the HTTP client (the batch insert works on one).
ClickHouseClientPtr clone_clickhouse_client(const ClickHouseClient& client);

// The server's elapsed time from the "x-clickhouse-summary" header, in milliseconds; 0 when not reported.
std::uint32_t read_clickhouse_elapsed_ms(const net::HttpHeaders& headers);
// I64 for a decimal 64-bit integer, else String with the text.
result::SqlValue parse_i64_text(std::string text);
// One JSONCompactStrings cell by its column's lower-cased type name.
result::SqlValue clickhouse_cell(std::string_view type, std::string text);

// What a column's lower-cased type name makes of its cells, resolved once per column rather than per cell.
struct CellConversion {
  enum class Kind : std::uint8_t { Text, Bool, I8, U8, I16, U16, I32, U32, I64, U64, F32, F64 };
  Kind kind = Kind::Text;
  bool null_marker = false;  // Nullable(...): the server's null marker is Null
  // A long text (past a few dozen bytes) stays text: in a text column, and in a bool or integer column, where
  // no long text converts. Such a cell can go to a sink in parts as it is read; a float's long text may
  // convert.
  bool long_text_stays_text() const { return kind != Kind::F32 && kind != Kind::F64; }
};
CellConversion cell_conversion(std::string_view type);
// The cell as Null, a bool or a number where its conversion makes it one; none where it stays text.
std::optional<result::SqlValue> converted_cell(const CellConversion& conversion, std::string_view text);
// The same sent to `to`; false (nothing sent) where the cell stays text.
bool send_converted_cell(const CellConversion& conversion, std::string_view text, result::CellSink& to);

}  // namespace qx::engines
