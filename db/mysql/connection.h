#pragma once
// The MySql variant, shared by the "MySQL", "MariaDB" and "Manticore Search" kinds: one protocol
// connection behind an async mutex, with the options to open it again. Without TLS, a connect to a numeric
// address, the reply bodies' texts and the close run on the io thread with the library's non-blocking calls
// (mysql/nonblocking.h), with no hand-off to another thread. The other library calls block, so each runs on
// the runtime's blocking pool while the lock is held, and the other connects, which may wait up to their
// time-out on a server that never answers, on a thread of their own; io threads never wait on the network
// here.

#include <asio.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/connection.h"
#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "mysql/client.h"
#include "proxy/tunnel.h"
#include "result/encode.h"
#include "result/value.h"
#include "settings/config.h"
#include "support/async_mutex.h"
#include "support/runtime.h"

namespace qx::db {

// The session's text modes, movable with the connection that keeps them.
struct MySqlModes {
  MySqlModes() = default;
  MySqlModes(MySqlModes&& other) noexcept : now(other.now.load()), unread(other.unread.load()) {}
  mysql::SessionModes now{};
  // The open left the reply that reads them unread (mysql::open_connection_async): the next holder of the
  // connection's lock reads it before anything else goes out. Cleared under that lock, after `now`.
  std::atomic<bool> unread{false};
};

// One open protocol connection and what opens more like it.
struct MySqlConn {
  mysql::Handle connection;
  std::shared_ptr<const mysql::ClientOptions> options;
  bool trim_semicolon = false;  // Manticore Search: trailing blanks and semicolons are cut from each text
  bool lost = false;            // a failure may have broken `connection`, which is not replaced yet
  // Read at each open and after each text whose replies report a change of the session's state, where the
  // options follow the sql_mode.
  MySqlModes modes{};
};

struct MySqlConnection {
  MySqlConnection(Runtime& runtime, MySqlConn conn, std::shared_ptr<proxy::SshTunnelStop> tunnel = nullptr);
  ~MySqlConnection();  // on an io thread the goodbye to the server goes out without blocking it

  Runtime& runtime;
  // The SSH tunnel's listener when the record has a proxy: the options point at it, so reconnects go through
  // it too. Declared first so that it goes after the protocol connection.
  std::shared_ptr<proxy::SshTunnelStop> tunnel;
  AsyncMutex mutex;
  MySqlConn conn;  // guarded by mutex; `connection` is replaced after a lost connection
};

// The record a MySQL, MariaDB or Manticore Search connection opens with, host and port as
// settings::server_endpoint resolves them. Manticore Search speaks the same protocol without users or
// databases; read-only is a session setting.
settings::MySqlConfig mysql_record(settings::ConnectionConfig config);
// The client options of a record: TLS by mode, `initial` as the init command; an absent host or port keeps
// the ClientOptions default.
mysql::ClientOptions mysql_client_options(const settings::MySqlConfig& config);

// With a proxy, starts an SSH tunnel first and connects to its local address. Throws DatabaseError Proxy (the
// tunnel) or MySql. A read-only record's sessions, and every session with `single_statements`, run at most
// one statement per text once the initial text has run.
asio::awaitable<std::shared_ptr<MySqlConnection>> mysql_open(Runtime& runtime, settings::MySqlConfig config,
                                                             bool trim_semicolon,
                                                             bool single_statements = false);

// Whether the connection's last copy may go on any thread: a session without TLS whose replies are all
// read closes without waiting (mysql::close_now), where the others would block or need the io thread.
bool mysql_releases_here(const MySqlConnection& c);
// How the connection's server reads SQL text now.
query::TextModes mysql_text_modes(const MySqlConnection& c);
// The same, the open's unread set-up reply read first where there is one.
asio::awaitable<query::TextModes> mysql_current_text_modes(std::shared_ptr<MySqlConnection> c);
// "SELECT CONCAT('v', VERSION(), ' ', @@version_comment);" on a connection of its own.
asio::awaitable<std::string> mysql_version(Runtime& runtime, settings::MySqlConfig config);

template <>
struct Adapter<MySqlConnection> {
  using Ptr = std::shared_ptr<MySqlConnection>;
  static asio::awaitable<QueryResult> query(Ptr c, std::string sql);
  static asio::awaitable<RowList> select(Ptr c, std::string sql);
  static asio::awaitable<void> execute(Ptr c, std::string sql);
  // "START TRANSACTION", each text, "COMMIT"; after a failing text "ROLLBACK" and that text's error. Inside a
  // transaction the session has open, under a savepoint instead (apply_texts).
  static asio::awaitable<void> transaction(Ptr c, std::vector<std::string> sqls);
  // The same with each statement's matched rows held to the one expected; ROLLBACK at the first that differs.
  static asio::awaitable<CountedOutcome> counted_transaction(Ptr c, std::vector<std::string> sqls,
                                                             ExpectedCounts expected);
  // The reply documents encoded while the rows stream in, without the intermediate row model.
  static asio::awaitable<ByteBuffer> query_reply(Ptr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(Ptr c, std::string sql);
  // On a second connection: commit groups for MySQL and MariaDB, statement by statement for Manticore Search.
  static asio::awaitable<void> batch_insert(Ptr c, SharedChunks chunks);
  static query::TextModes text_modes(const MySqlConnection& c) { return mysql_text_modes(c); }
  static bool releases_here(const MySqlConnection& c) { return mysql_releases_here(c); }
  static asio::awaitable<query::TextModes> current_text_modes(Ptr c) {
    return mysql_current_text_modes(std::move(c));
  }
};
using MySqlAdapter = Adapter<MySqlConnection>;

}  // namespace qx::db
