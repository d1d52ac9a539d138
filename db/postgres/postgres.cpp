#include "db/postgres/postgres.h"

#include <utility>

#include "db/result_names.h"
#include "net/error.h"
#include "pg/decode.h"
#include "pg/error.h"
#include "proxy/channel.h"
#include "query/dialect.h"
#include "query/error.h"
#include "query/statements.h"
#include "result/error.h"
#include "settings/defaults.h"

namespace qx::db {
namespace {

DatabaseError postgres_error(const pg::PgError& error) {
  return {DatabaseErrorKind::Postgres, error.what(), std::make_exception_ptr(error)};
}

// Certificates are parsed before any network traffic so that a bad text fails at once.
void apply_tls(pg::PgConfig& out, const settings::PostgresTlsConfig& tls) {
  switch (tls.mode) {
    case settings::PostgresTlsMode::Disabled:
      out.tls_mode = pg::PgTlsMode::Disabled;
      break;
    case settings::PostgresTlsMode::Allow:
      out.tls_mode = pg::PgTlsMode::Allow;
      break;
    case settings::PostgresTlsMode::Preferred:
      out.tls_mode = pg::PgTlsMode::Preferred;
      break;
    case settings::PostgresTlsMode::Required:
      out.tls_mode = pg::PgTlsMode::Required;
      break;
    case settings::PostgresTlsMode::VerifyCa:
      out.tls_mode = pg::PgTlsMode::VerifyCa;
      break;
    case settings::PostgresTlsMode::VerifyFull:
      out.tls_mode = pg::PgTlsMode::VerifyFull;
      break;
  }
  const auto& texts = tls.config;
  // A certificate without its key (or the reverse) is ignored: no identity is offered.
  if (texts.cert && texts.key) {
    try {
      out.identity = net::TlsIdentity::from_pem(*texts.cert, *texts.key);
    } catch (const net::NetError& e) {
      throw postgres_error(pg::PgError::tls("invalid client certificate", e.what()));
    }
  }
  if (texts.ca) {
    try {
      out.root_certificate = net::TlsCertificate::from_pem(*texts.ca);
    } catch (const net::NetError& e) {
      throw postgres_error(pg::PgError::tls("invalid root certificate", e.what()));
    }
  }
}

// With a tunnel the client's stream is a direct-tcpip channel to host:port, which the SSH server resolves.
void apply_proxy(pg::PgConfig& out, const settings::OptProxy& proxy) {
  if (proxy) out.proxy = proxy::ssh_stream_opener(proxy->ssh());
}

pg::PgConfig common(settings::Endpoint at, const std::string& user, const std::string& password) {
  pg::PgConfig out;
  out.host = std::move(at.host);
  out.port = at.port;
  out.user = user;
  out.password = password;
  out.application_name = "Quarnetix";
  return out;
}

}  // namespace

SqlValue to_sql(pg::PgValue value) {
  return std::visit(
      [](auto&& v) -> SqlValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return SqlValue();
        else if constexpr (std::is_same_v<T, pg::PgBytes>)
          return SqlBytes(std::move(v.bytes));
        else
          return SqlValue(std::move(v));
      },
      std::move(value));
}

namespace {

// Decodes every value; each chunk of received rows is freed as soon as it is done with.
RowList decode_rows(pg::PgRows* rows) {
  RowList out;
  if (!rows) return out;
  out.reserve(rows->row_count);
  std::size_t width = rows->columns.size();
  try {
    rows->consume([&](std::size_t r) {
      Row row;
      row.reserve(width);
      rows->for_each_value(r, [&](std::uint16_t c, std::optional<std::string_view> v) {
        row.push_back(to_sql(pg::decode_text_value(rows->columns[c], v)));
      });
      out.push_back(std::move(row));
    });
  } catch (const pg::PgDecodeError& e) {
    throw DatabaseError(DatabaseErrorKind::PostgresValue, e.what(), std::current_exception());
  }
  return out;
}

}  // namespace

const pg::PgRows* PostgresReply::first_rows() const {
  for (const auto& r : results)
    if (const auto* rows = std::get_if<pg::PgRows>(&r)) return rows;
  return nullptr;
}

pg::PgRows* PostgresReply::first_rows() {
  return const_cast<pg::PgRows*>(std::as_const(*this).first_rows());
}

std::uint64_t PostgresReply::rows_affected() const {
  std::uint64_t sum = 0;
  for (const auto& r : results)
    if (const auto* command = std::get_if<pg::PgCommand>(&r)) sum += command->rows_affected;
  return sum;
}

std::vector<Column> PostgresReply::columns() const {
  std::vector<Column> columns;
  if (const auto* rows = first_rows())
    for (const auto& c : rows->columns) columns.push_back({c.name, c.type_name});
  return columns;
}

asio::awaitable<PostgresReply> postgres_wire_exchange(PostgresConnection& c, std::string_view sql,
                                                      pg::PgRowSink* sink) {
  auto locking = c.mutex.lock();
  auto lock = co_await std::move(locking);
  std::int64_t start = monotonic_ns();
  PostgresReply reply;
  try {
    reply.results = co_await c.client->simple_query(sql, sink);
  } catch (const pg::PgError& e) {
    throw postgres_error(e);
  }
  reply.duration = elapsed_millis(start);
  co_return reply;
}

pg::PgConfig postgres_pg_config(const settings::ConnectionConfig& config) {
  using K = settings::ConnectionKind;
  auto from = [&](const auto& record) {
    pg::PgConfig out = common(settings::server_endpoint(config).value(), record.user, record.password);
    if constexpr (requires { record.database; }) {  // QuestDB has neither a database nor an initial text
      out.database = record.database;
      out.initial = record.initial;
      out.read_only = record.readonly;  // QuestDB's server has no session mode for it
    }
    apply_tls(out, record.tls);
    apply_proxy(out, record.proxy);
    return out;
  };
  if (config.kind() == K::QuestDB) return from(config.get<K::QuestDB>());
  return from(config.kind() == K::PostgreSQL ? config.get<K::PostgreSQL>() : config.get<K::CockroachDB>());
}

asio::awaitable<PostgresPtr> postgres_open(pg::PgConfig config) {
  std::unique_ptr<pg::PgConnection> client;
  try {
    client = co_await pg::PgConnection::connect(std::move(config));
  } catch (const pg::PgError& e) {
    throw postgres_error(e);
  }
  co_return std::make_shared<PostgresConnection>(std::move(client));
}

asio::awaitable<std::string> postgres_version(pg::PgConfig config) {
  auto opening = postgres_open(std::move(config));
  PostgresPtr c = co_await std::move(opening);
  auto selecting = PostgresAdapter::select(c, "SELECT version();");
  co_return take_first_string(co_await std::move(selecting));
}

asio::awaitable<QueryResult> PostgresAdapter::query(PostgresPtr c, std::string sql) {
  auto exchanging = postgres_wire_exchange(*c, sql);
  PostgresReply reply = co_await std::move(exchanging);
  QueryResult result;
  result.rows = decode_rows(reply.first_rows());
  result.columns = reply.columns();
  result.rows_affected = reply.rows_affected();
  result.duration = reply.duration;
  co_return result;
}

asio::awaitable<RowList> PostgresAdapter::select(PostgresPtr c, std::string sql) {
  auto exchanging = postgres_wire_exchange(*c, sql);
  PostgresReply reply = co_await std::move(exchanging);
  co_return decode_rows(reply.first_rows());
}

asio::awaitable<void> PostgresAdapter::execute(PostgresPtr c, std::string sql) {
  auto exchanging = postgres_wire_exchange(*c, sql);
  co_await std::move(exchanging);
}

std::string postgres_transaction_text(const std::vector<std::string>& sqls) {
  std::string text;
  for (std::size_t i = 0; i < sqls.size(); ++i) {
    text += sqls[i];
    if (i + 1 == sqls.size()) break;
    std::string_view s = sqls[i];
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
      s.remove_suffix(1);
    if (!s.ends_with(';')) text += ";\n";
  }
  return text;
}

namespace {

// A failed text leaves the transaction aborted until it ends. After a lost connection there is nothing to end
// (the server ended it with the session), and the text's own error is what the user asked about.
asio::awaitable<void> end_after_failure(pg::PgConnection& client, const ApplyTexts& texts,
                                        const pg::PgError& failure) {
  if (failure.kind() != pg::PgErrorKind::Server || failure.ends_session()) co_return;
  try {
    co_await client.simple_query(texts.rollback);
    if (!texts.release.empty()) co_await client.simple_query(texts.release);
  } catch (const pg::PgError&) {
  }
}

// In a failed transaction the server runs nothing until it ends, which is the user's to do.
void refuse_failed_transaction(const pg::PgConnection& client) {
  if (client.transaction_status() == 'E')
    throw postgres_error(pg::PgError::message(
        "the session's transaction has failed; end it (ROLLBACK) before applying changes"));
}

}  // namespace

asio::awaitable<void> PostgresAdapter::transaction(PostgresPtr c, std::vector<std::string> sqls) {
  // A read-only session runs one statement per text: each text goes on its own after BEGIN (or the
  // savepoint).
  if (c->client->config().read_only) {
    co_await counted_transaction(std::move(c), std::move(sqls), {});
    co_return;
  }
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  pg::PgConnection& client = *c->client;
  refuse_failed_transaction(client);
  try {
    if (client.transaction_status() != 'T') {
      // One simple query: the server runs its statements as one implicit transaction.
      co_await client.simple_query(postgres_transaction_text(sqls));
      co_return;
    }
    const ApplyTexts texts = apply_texts(true);
    std::vector<std::string> wrapped;
    wrapped.reserve(sqls.size() + 2);
    wrapped.emplace_back(texts.begin);
    for (auto& sql : sqls) wrapped.push_back(std::move(sql));
    wrapped.emplace_back(texts.commit);
    std::optional<pg::PgError> failure;
    try {
      co_await client.simple_query(postgres_transaction_text(wrapped));
      co_return;
    } catch (const pg::PgError& e) {
      failure = e;
    }
    co_await end_after_failure(client, texts, *failure);
    throw *failure;
  } catch (const pg::PgError& e) {
    throw postgres_error(e);
  }
}

namespace {

// One text's count: the sum of its statements' counts.
asio::awaitable<std::uint64_t> counted_exchange(pg::PgConnection& client, std::string_view sql) {
  std::uint64_t sum = 0;
  for (const auto& r : co_await client.simple_query(sql))
    if (const auto* command = std::get_if<pg::PgCommand>(&r)) sum += command->rows_affected;
  co_return sum;
}

// Whether each text holds one statement at most, so that the server can take it as one extended-protocol
// text. A text this cannot read goes the way that lets the server find its statements.
bool one_statement_each(const std::vector<std::string>& sqls) {
  const auto& rules = query::rules(query::Dialect::PostgreSQL);
  try {
    for (const auto& sql : sqls) {
      int statements = 0;
      query::for_each_statement(sql, rules, [&](const query::StatementPosition&) { ++statements; });
      if (statements > 1) return false;
    }
  } catch (const query::QueryError&) {
    return false;
  }
  return true;
}

// The counts of BEGIN (or the savepoint) and of each text, all sent together and read back before anything
// ends the transaction: a constant number of round trips.
asio::awaitable<std::optional<CountMismatch>> counted_together(pg::PgConnection& client,
                                                               std::string_view begin,
                                                               const std::vector<std::string>& sqls,
                                                               const ExpectedCounts& expected) {
  std::vector<std::string_view> texts;
  texts.reserve(sqls.size() + 1);
  texts.push_back(begin);
  for (const auto& sql : sqls) texts.emplace_back(sql);
  auto counts = co_await client.execute_each(texts);
  std::size_t i = 0;
  co_return first_count_mismatch(sqls, expected, [&](const std::string&) { return counts[++i]; });
}

// Text by text, each a simple query of its own whose statements the server finds: a text of several
// statements counts their sum.
asio::awaitable<std::optional<CountMismatch>> counted_one_by_one(pg::PgConnection& client,
                                                                 std::string_view begin,
                                                                 const std::vector<std::string>& sqls,
                                                                 const ExpectedCounts& expected) {
  co_await client.simple_query(begin);
  for (std::size_t i = 0; i < sqls.size(); ++i)
    if (auto mismatch = count_mismatch(expected, i, co_await counted_exchange(client, sqls[i])))
      co_return mismatch;
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<CountedOutcome> PostgresAdapter::counted_transaction(PostgresPtr c,
                                                                     std::vector<std::string> sqls,
                                                                     ExpectedCounts expected) {
  // Under one hold of the lock, so that every count is read before the end, which can still be a ROLLBACK.
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  pg::PgConnection& client = *c->client;
  refuse_failed_transaction(client);
  CountedOutcome outcome;
  outcome.in_open_transaction = client.transaction_status() == 'T';
  const ApplyTexts texts = apply_texts(outcome.in_open_transaction);
  std::optional<pg::PgError> failure;
  try {
    // Not a conditional expression: GCC 12 runs the co_await of both of its arms.
    // A read-only session's checks follow each text, before the next runs: its texts go one by one.
    if (!client.config().read_only && one_statement_each(sqls))
      outcome.mismatch = co_await counted_together(client, texts.begin, sqls, expected);
    else
      outcome.mismatch = co_await counted_one_by_one(client, texts.begin, sqls, expected);
    if (!outcome.mismatch) {
      co_await client.simple_query(texts.commit);
    } else if (texts.release.empty() || client.config().read_only) {
      co_await client.simple_query(texts.rollback);
      if (!texts.release.empty()) co_await client.simple_query(texts.release);
    } else {
      // One round trip where the session takes both statements in one text.
      co_await client.simple_query(std::string(texts.rollback) + "; " + std::string(texts.release));
    }
    co_return outcome;
  } catch (const pg::PgError& e) {
    failure = e;
  }
  co_await end_after_failure(client, texts, *failure);
  throw postgres_error(*failure);
}

}  // namespace qx::db
