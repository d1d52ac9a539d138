#pragma once
// The blocking layer over the MariaDB client library: opening a protocol connection from client options,
// running one text query, and the client's five error kinds. Every call here blocks; the connection layer
// runs them on the runtime's blocking pool.

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/value.h"
#include "query/dialect.h"

typedef struct st_mysql MYSQL;

namespace qx::mysql {

enum class ClientErrorKind { Driver, Io, Other, Server, Url };

class ClientError : public std::exception {
 public:
  ClientError(ClientErrorKind kind, std::string detail);
  ClientErrorKind kind() const { return kind_; }
  // Whether the protocol connection may be unusable now, so that a fresh one must replace it. A server's
  // ordinary refusal of a statement (a syntax error, a missing table) keeps the session.
  bool connection_lost() const { return connection_lost_; }
  const char* what() const noexcept override { return text_.c_str(); }

  static ClientError other(std::string detail) { return {ClientErrorKind::Other, std::move(detail)}; }
  // An Other error after which the session must not be used again.
  static ClientError given_up(std::string detail) {
    ClientError e(ClientErrorKind::Other, std::move(detail));
    e.connection_lost_ = true;
    return e;
  }
  // The error the library reports for `m` now.
  static ClientError from(MYSQL* m);

 private:
  ClientErrorKind kind_;
  std::string text_;
  bool connection_lost_ = false;
};

// TLS settings: PEM texts, handed to the library through private files that exist only while it opens.
struct TlsOptions {
  std::optional<std::string> cert;  // with key: the client identity
  std::optional<std::string> key;
  std::optional<std::string> ca;
  bool verify = true;  // chain and host name; off for the "Required" mode
};

struct ClientOptions {
  std::string host = "localhost";
  std::uint16_t port = 3306;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> database;
  std::optional<TlsOptions> tls;           // none: plain TCP
  std::vector<std::string> init_commands;  // run on every connection opened with these options, unbounded
  // After the init commands (so that they may still write), the session's transactions are read-only, on
  // every connection opened with these options. A server that refuses the mode keeps the session as it was.
  bool read_only = false;
  // Once the init commands have run (which may hold several statements), the server runs at most one
  // statement per text and refuses the rest of a text that holds more.
  bool single_statements = false;
  // The server reports changes of the session's sql_mode in-band (session_track_system_variables), so that
  // run_query keeps its text modes (SessionModes) up to date.
  bool follow_sql_mode = false;
  // One bound over the whole way in: the TCP connect, the greeting, the TLS handshake and the login. A server
  // that accepts and never answers, or drips its answers, fails here; the init commands run after it.
  std::chrono::seconds connect_timeout{30};
};

struct Closer {
  void operator()(MYSQL* m) const;
};
using Handle = std::unique_ptr<MYSQL, Closer>;

// Throws ClientError.
Handle open_connection(const ClientOptions& options);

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

// How the session's server reads SQL text now (its sql_mode's ANSI_QUOTES and NO_BACKSLASH_ESCAPES). Written
// under the connection's lock; the SQL text commands read it without taking that lock.
using SessionModes = std::atomic<query::TextModes>;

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
