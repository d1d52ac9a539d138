#pragma once
// The client's error kinds and its connection options, shared by the blocking layer (client.h) and the
// connect deadline (connect_deadline.h).

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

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

// The text of a refusal of a server that offers no TLS where the options ask for it.
inline constexpr const char* kNoTlsText =
    "the TLS mode requires an encrypted connection, but the server does not offer TLS";

}  // namespace qx::mysql
