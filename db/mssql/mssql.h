#pragma once
// "MSSQL" connections: one logged-in client of tds/ behind an async mutex, with the settings that open
// another like it after a lost connection.

#include <asio.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "result/first_rows.h"
#include "result/value.h"
#include "settings/config.h"
#include "support/async_mutex.h"
#include "support/byte_buffer.h"
#include "support/cancel.h"
#include "tds/client.h"
#include "tds/config.h"

namespace qx::db {

struct MsSqlConnection {
  MsSqlConnection(std::unique_ptr<tds::TdsClient> c, tds::ClientSettings s, std::optional<std::string> i)
      : client(std::move(c)), settings(std::move(s)), initial(std::move(i)) {}

  AsyncMutex mutex;
  std::unique_ptr<tds::TdsClient> client;  // guarded by mutex; replaced after an I/O or protocol failure
  const tds::ClientSettings settings;
  const std::optional<std::string> initial;
  // Cancelled when the window's connection is closed: a request in flight ends at once, and none starts.
  CancelSource closed;
};
using MsSqlPtr = std::shared_ptr<MsSqlConnection>;

// ${XDG_DATA_HOME:-$HOME/.local/share}/app.quarnetix.desktop/mssql_known_certs: the certificates pinned on
// first use for servers whose certificate does not verify.
std::filesystem::path mssql_known_certs_file();

struct MsSqlClientConfig {
  tds::ClientSettings settings;
  std::optional<std::string> initial;
};
MsSqlClientConfig mssql_client_config(settings::MsSqlConfig record);

// Every function below throws DatabaseError MsSql with the client's text.
asio::awaitable<MsSqlPtr> mssql_connect(tds::ClientSettings settings, std::optional<std::string> initial);
// A new client on a connection of its own, `initial` run on it. Also what a batch insert opens.
asio::awaitable<std::unique_ptr<tds::TdsClient>> mssql_open_client(tds::ClientSettings settings,
                                                                   std::optional<std::string> initial);
// "SELECT @@VERSION;" on a connection of its own.
asio::awaitable<std::string> mssql_version(tds::ClientSettings settings, std::optional<std::string> initial);

// Runs `sql` as one batch under the connection's lock (recovering as every statement does), handing the
// first result set to `first` while it is read; the duration in milliseconds.
asio::awaitable<std::uint32_t> mssql_batch(MsSqlPtr c, std::string sql, tds::ResultSink& first);

template <>
struct Adapter<MsSqlConnection> {
  static asio::awaitable<QueryResult> query(MsSqlPtr c, std::string sql);
  static asio::awaitable<RowList> select(MsSqlPtr c, std::string sql);
  // The reply documents encoded from each row as it arrives, without the row model in between.
  static asio::awaitable<ByteBuffer> query_reply(MsSqlPtr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(MsSqlPtr c, std::string sql);
  static asio::awaitable<void> execute(MsSqlPtr c, std::string sql);
  // "BEGIN TRANSACTION", the texts as one batch (joined so that no two run together), "COMMIT TRANSACTION";
  // after a failure "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION" and the failure's error.
  static asio::awaitable<void> transaction(MsSqlPtr c, std::vector<std::string> sqls);
  // One batch inside the transaction: each text followed by a test of its ROWCOUNT_BIG(), the first that is
  // not the one expected answering its index and count and ending the batch; the set is then rolled back.
  static asio::awaitable<std::optional<CountMismatch>> counted_transaction(MsSqlPtr c,
                                                                           std::vector<std::string> sqls,
                                                                           ExpectedCounts expected);
  // On a client of its own opened with the stored one's settings, closed when the insert ends.
  static asio::awaitable<void> batch_insert(MsSqlPtr c, SharedChunks chunks);
  // Ends the request in flight (I/O error "the connection was closed") and refuses later ones; no reopening.
  static void close(MsSqlConnection& c);
};
using MsSqlAdapter = Adapter<MsSqlConnection>;

// Whether the execute operation sends `sql` as a plain batch: its upper-case form begins "CREATE SCHEMA".
bool mssql_is_create_schema(std::string_view sql);
// The batch counted_transaction sends: each text, then, where a count is expected of it, a test that answers
// one row (qx_index, qx_affected) and returns when its ROWCOUNT_BIG() differs.
std::string mssql_counted_batch(const std::vector<std::string>& sqls, const ExpectedCounts& expected);

}  // namespace qx::db
