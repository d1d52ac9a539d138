#pragma once
// The blocking layer over the MariaDB client library: opening a protocol connection from client options,
// running one text query, and the client's five error kinds. Every call here blocks; the connection layer
// runs them on the runtime's blocking pool. nonblocking.h runs the hot paths on an io thread instead.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/client_types.h"
#include "mysql/value.h"
#include "query/dialect.h"

typedef struct st_mysql MYSQL;

namespace qx::mysql {

struct Closer {
  void operator()(MYSQL* m) const;
};
using Handle = std::unique_ptr<MYSQL, Closer>;

// How the session's server reads SQL text now (its sql_mode's ANSI_QUOTES and NO_BACKSLASH_ESCAPES). Written
// under the connection's lock; the SQL text commands read it without taking that lock.
using SessionModes = std::atomic<query::TextModes>;

// Throws ClientError. With `follow_sql_mode` and `modes`, the session's text modes are stored there, read in
// the text that asks the server to track its sql_mode (none read: the default modes).
Handle open_connection(const ClientOptions& options, SessionModes* modes = nullptr);

struct Field {
  std::string name;  // lossy UTF-8
  FieldInfo info;
};

// Receives the first result set as it streams: the columns once (also for a statement without rows, with
// none), then each row's raw cells (nullptr for NULL). A throw from a callback aborts the query after the
// rest of the reply has been read, so the connection stays in step with the server.
struct ResultSink {
  std::function<void(std::vector<Field>)> columns;
  std::function<void(const char* const* cells, const unsigned long* lengths)> row;
};

// The session's text modes as the server says now; nothing when it cannot say (no sql_mode). Throws
// ClientError when the connection is lost.
std::optional<query::TextModes> session_text_modes(MYSQL* m);

// Sends `sql` with the text protocol; later result sets of a multi-statement text are read and dropped, but
// their errors are reported. Returns the affected-row count of the first result (0 for a result set).
// Throws ClientError (a callback's ValueError becomes the Other kind). On a session opened with `read_only`,
// a text that made it writable, or left a read-write transaction open, fails once it is read-only again
// (read_only.h). With `modes`, a text after which the server reports a change of the session's state (and so
// of its sql_mode, where followed) refreshes them, also when it fails.
std::uint64_t run_query(MYSQL* m, std::string_view sql, const ResultSink& sink, bool read_only = false,
                        SessionModes* modes = nullptr);

// Sends `sql` like run_query (`read_only` and `modes` as there), its result sets dropped, and returns the
// rows it matched: the first number of the server's info where it sends one (an UPDATE's "Rows matched: …
// Changed: …", which the server's language words but always orders so), else the affected-row count. A row
// set to the values it already has is matched, not changed.
std::uint64_t run_matched(MYSQL* m, std::string_view sql, bool read_only = false,
                          SessionModes* modes = nullptr);

// One text's answer in run_pipelined: the rows it matched (counted as run_matched does), or its error.
struct PipelinedReply {
  std::uint64_t matched = 0;
  std::optional<ClientError> error;
};

// Sends every text, each a query of its own, before reading any reply, then reads the replies in the order
// sent: one round trip for them all. The server answers every text whatever became of the ones before it,
// so a failed text does not stop the later ones. Throws ClientError only when nothing was sent or the
// connection is lost. With `modes`, a reply that reports a change of the session's state refreshes them once
// the last reply is read. Not for sessions opened `read_only`, whose checks after a text ask the server.
std::vector<PipelinedReply> run_pipelined(MYSQL* m, const std::vector<std::string_view>& sqls,
                                          SessionModes* modes = nullptr);

// Whether the server's last reply said the session is inside a transaction (SERVER_STATUS_IN_TRANS): one
// begun explicitly, or any statement's while autocommit is off.
bool in_transaction(MYSQL* m);

// Trailing white space once, then every trailing ";" (blanks between those semicolons stay).
std::string_view trim_semicolons(std::string_view sql);

}  // namespace qx::mysql
