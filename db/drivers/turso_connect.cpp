// A Turso connection is remote or a local file by its settings; each form has its own rows and adapter.

#include <variant>

#include "db/drivers/connection.h"
#include "db/drivers/turso_connection.h"
#include "db/services/http_services.h"

namespace qx::db {
namespace {

// Only connect and test ask this. get_if gives null when the config holds some other kind of
// record, and that counts as not remote. Once a connection exists, the adapter looks at its
// `remote` member instead.
bool is_remote(const settings::ConnectionConfig& config) {
  const auto* record = std::get_if<settings::TursoConfig>(&config.value);
  return record && std::holds_alternative<settings::TursoDatabaseConfig::Remote>(record->database.value);
}

using Local = SqliteDriverAdapter<TursoConnection>;
using Remote = ServiceAdapter<TursoConnection>;

}  // namespace

asio::awaitable<DatabaseConnection> connect_turso(Runtime& runtime, settings::ConnectionConfig config) {
  // The config is moved away in this same statement, so the choice has to be made before either
  // path takes it.
  if (is_remote(config)) co_return co_await Remote::connect(runtime, std::move(config));
  co_return co_await connect_turso_local(runtime, std::move(config));
}

asio::awaitable<std::optional<std::string>> test_turso(Runtime& runtime, settings::ConnectionConfig config) {
  if (is_remote(config)) co_return co_await Remote::test(runtime, std::move(config));
  co_return co_await test_turso_local(runtime, std::move(config));
}

// Not a coroutine: it hands back the awaitable of the chosen adapter. The conditional evaluates
// just one branch, so `sql` is moved once although both branches name it.
asio::awaitable<QueryResult> Adapter<TursoConnection>::query(TursoPtr c, std::string sql) {
  return c->remote ? Remote::query(c, std::move(sql)) : Local::query(c, std::move(sql));
}
asio::awaitable<RowList> Adapter<TursoConnection>::select(TursoPtr c, std::string sql) {
  return c->remote ? Remote::select(c, std::move(sql)) : Local::select(c, std::move(sql));
}
asio::awaitable<void> Adapter<TursoConnection>::execute(TursoPtr c, std::string sql) {
  return c->remote ? Remote::execute(c, std::move(sql)) : Local::execute(c, std::move(sql));
}
// Whether the texts run as one request or as statements on a file is left to the chosen adapter;
// nothing is split or retried here.
asio::awaitable<void> Adapter<TursoConnection>::transaction(TursoPtr c, std::vector<std::string> sqls) {
  return c->remote ? Remote::transaction(c, std::move(sqls)) : Local::transaction(c, std::move(sqls));
}
// Goes to the file adapter without looking at `remote`. The caller must have had true from
// counts_checked(c) first: it is false for a remote connection, whose `driver` is not set.
asio::awaitable<std::optional<CountMismatch>> Adapter<TursoConnection>::counted_transaction(
    TursoPtr c, std::vector<std::string> sqls, ExpectedCounts expected) {
  return Local::counted_transaction(c, std::move(sqls), std::move(expected));
}
asio::awaitable<ByteBuffer> Adapter<TursoConnection>::query_reply(TursoPtr c, std::string sql,
                                                                  std::shared_ptr<FirstRows> first) {
  // `first` may be null, which is its default in the header; it is passed on unexamined.
  return c->remote ? Remote::query_reply(c, std::move(sql), std::move(first))
                   : Local::query_reply(c, std::move(sql), std::move(first));
}
asio::awaitable<ByteBuffer> Adapter<TursoConnection>::select_reply(TursoPtr c, std::string sql) {
  return c->remote ? Remote::select_reply(c, std::move(sql)) : Local::select_reply(c, std::move(sql));
}
asio::awaitable<void> Adapter<TursoConnection>::batch_insert(TursoPtr c, SharedChunks chunks) {
  return c->remote ? Remote::batch_insert(c, std::move(chunks)) : Local::batch_insert(c, std::move(chunks));
}

}  // namespace qx::db
