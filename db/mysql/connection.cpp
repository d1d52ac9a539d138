#include "db/mysql/connection.h"

#include "db/blocking_job.h"
#include "db/result_names.h"
#include "mysql/nonblocking.h"
#include "proxy/error.h"
#include "result/error.h"
#include "settings/defaults.h"

namespace qx::db {
namespace {

using mysql::ClientError;
using mysql::ClientOptions;
using mysql::ResultSink;

DatabaseError database_error(const ClientError& e) {
  return {DatabaseErrorKind::MySql, e.what(), std::make_exception_ptr(e)};
}

mysql::SessionModes* followed(MySqlConn& conn) {
  return conn.options->follow_sql_mode ? &conn.modes.now : nullptr;
}

std::string_view prepared(const MySqlConn& conn, const std::string& sql) {
  return conn.trim_semicolon ? mysql::trim_semicolons(sql) : std::string_view(sql);
}

// Opens a session with the connection's options and reads its text modes.
void open_session(MySqlConn& conn) {
  conn.connection = mysql::open_connection(*conn.options, &conn.modes.now);
}

// A failure after which the connection may be broken: it is replaced before the error is reported.
struct LostConnection {
  DatabaseError error;
};

// Runs fn(MYSQL*); a failure that may have broken the connection becomes LostConnection.
template <class F>
auto healing(MySqlConn& conn, F&& fn) {
  try {
    return fn(conn.connection.get());
  } catch (const ClientError& e) {
    if (e.connection_lost()) throw LostConnection{database_error(e)};
    throw database_error(e);
  }
}

// Errors other than the client's mean the blocking job itself broke.
constexpr auto guarded = [](auto&& fn) {
  try {
    return fn();
  } catch (const DatabaseError&) {
    throw;
  } catch (const LostConnection&) {
    throw;
  } catch (const ClientError& e) {
    throw database_error(e);
  } catch (...) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::BlockingTask);
  }
};

// Opens a new protocol connection in place of c's, on a thread of its own (a server that went silent holds
// no pool thread), under the lock the caller holds. Throws the open's DatabaseError; the old connection then
// stays as it is, and the next statement that meets it broken tries again.
asio::awaitable<void> reopen(std::shared_ptr<MySqlConnection> c, std::shared_ptr<AsyncLock> lock) {
  Runtime& runtime = c->runtime;
  if (mysql::opens_without_blocking(*c->conn.options)) {
    // On this io thread, without blocking it: a silent server holds no thread at all.
    c->conn.lost = false;
    mysql::Handle fresh;
    try {
      auto opening = mysql::open_connection_async(*c->conn.options, &c->conn.modes.now);
      fresh = co_await std::move(opening);
    } catch (const ClientError& e) {
      throw database_error(e);
    }
    mysql::close_async(std::exchange(c->conn.connection, std::move(fresh)), runtime.executor(),
                       c->conn.modes.unread.exchange(false));
    co_return;
  }
  auto job = [c = std::move(c), lock = std::move(lock)] {
    c->conn.lost = false;
    try {
      open_session(c->conn);
    } catch (const ClientError& e) {
      throw database_error(e);
    }
  };
  auto opening = runtime.run_on_own_thread(std::move(job));
  co_await std::move(opening);
}

// Reads the set-up reply the open left unread, under the lock the caller holds, before anything else goes
// out on the session. A session lost meanwhile is replaced, and its error fails the caller's text, which was
// not sent.
asio::awaitable<void> settle(std::shared_ptr<MySqlConnection> c, std::shared_ptr<AsyncLock> lock) {
  MySqlConn& conn = c->conn;
  if (!conn.modes.unread.load(std::memory_order_relaxed)) co_return;
  std::optional<DatabaseError> failure;
  try {
    auto reading = mysql::finish_set_up_async(conn.connection.get(), followed(conn));
    co_await std::move(reading);
  } catch (const ClientError& e) {
    failure = database_error(e);
  }
  conn.modes.unread.store(false, std::memory_order_release);
  if (failure) {
    conn.lost = true;
    auto reopening = reopen(c, lock);
    co_await std::move(reopening);
    throw *failure;
  }
}

// Runs fn(conn, start_ns) on the blocking pool under the connection's lock; a connection that a failure may
// have broken is replaced before that failure is reported (a failed reopening is reported instead). Every
// job owns the lock and a reference to the connection: it runs to its end even when the awaiting task is
// abandoned.
template <class F>
auto locked(std::shared_ptr<MySqlConnection> c, F fn)
    -> asio::awaitable<std::invoke_result_t<F, MySqlConn&, std::int64_t>> {
  using R = std::invoke_result_t<F, MySqlConn&, std::int64_t>;
  auto locking = c->mutex.lock();
  auto lock = std::make_shared<AsyncLock>(co_await std::move(locking));
  Runtime& runtime = c->runtime;
  auto settling = settle(c, lock);
  co_await std::move(settling);
  if (c->conn.lost) {  // a failure's task was abandoned before it replaced the connection
    auto reopening = reopen(c, lock);
    co_await std::move(reopening);
  }
  const std::int64_t start = monotonic_ns();
  auto job = [c, lock, fn = std::move(fn), start]() mutable -> detail::Outcome<R> {
    // The lock and the connection are dropped before the outcome travels back.
    struct Release {
      std::shared_ptr<MySqlConnection>& c;
      std::shared_ptr<AsyncLock>& lock;
      ~Release() {
        lock.reset();
        c.reset();
      }
    };
    MySqlConn& conn = c->conn;
    Release release{c, lock};
    return detail::capture([&] {
      try {
        return guarded([&] { return fn(conn, start); });
      } catch (const LostConnection& lost) {
        conn.lost = true;
        throw lost;
      }
    });
  };
  auto running = runtime.run_blocking(std::move(job));
  detail::Outcome<R> outcome = co_await std::move(running);
  if (outcome.error && c->conn.lost) {
    std::exception_ptr reported;
    try {
      std::rethrow_exception(outcome.error);
    } catch (const LostConnection& lost) {
      reported = std::make_exception_ptr(lost.error);
    } catch (...) {
      reported = std::current_exception();
    }
    auto reopening = reopen(c, lock);
    co_await std::move(reopening);
    std::rethrow_exception(reported);
  }
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

// Whether a text runs on the io thread with the library's non-blocking calls rather than on the pool: TLS
// sessions and a read-only session's checks after each text stay with the blocking layer.
bool runs_without_blocking(const MySqlConnection& c) {
  return !c.conn.options->tls && !c.conn.options->read_only;
}

// The body of locked_text, started on its own so that no cancellation of the awaiting task reaches it.
template <class R, class F>
asio::awaitable<R> text_under_lock(std::shared_ptr<MySqlConnection> c, F fn) {
  auto locking = c->mutex.lock();
  auto lock = std::make_shared<AsyncLock>(co_await std::move(locking));
  if (c->conn.lost) {  // a failure's task was abandoned before it replaced the connection
    auto reopening = reopen(c, lock);
    co_await std::move(reopening);
  }
  std::optional<R> value;
  std::exception_ptr failure;
  bool lost = false;
  try {
    auto running = fn(c->conn, monotonic_ns());
    value.emplace(co_await std::move(running));
  } catch (const ClientError& e) {
    lost = e.connection_lost();
    failure = std::make_exception_ptr(database_error(e));
  } catch (const DatabaseError&) {
    failure = std::current_exception();
  } catch (...) {
    failure = std::make_exception_ptr(DatabaseError::wrap_current(DatabaseErrorKind::BlockingTask));
  }
  if (lost) {
    c->conn.lost = true;
    auto reopening = reopen(c, lock);
    co_await std::move(reopening);
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*value);
}

// `locked` for a text that runs on this io thread with the library's non-blocking calls, fn(conn, start_ns)
// answering its awaitable: the same lock, errors and replacement of a lost connection, and no hand-off to
// another thread. Like a job on the pool, it runs to its end even when the awaiting task is abandoned.
template <class R, class F>
asio::awaitable<R> locked_text(std::shared_ptr<MySqlConnection> c, F fn) {
  auto start = [c = std::move(c), fn = std::move(fn)](auto resolve) mutable {
    auto executor = c->runtime.executor();
    asio::co_spawn(
        executor, detail::run_to_outcome(text_under_lock<R>(std::move(c), std::move(fn)), std::move(resolve)),
        asio::detached);
  };
  auto waiting = detail::await_outcome<R>(std::move(start));
  co_return co_await std::move(waiting);
}

std::vector<Column> columns_of(const std::vector<mysql::Field>& fields) {
  std::vector<Column> columns;
  columns.reserve(fields.size());
  for (const auto& f : fields) columns.push_back({f.name, std::string(mysql::type_name(f.info))});
  return columns;
}

// The first result set streamed into `Out` (columns, affected, and whatever on_row adds per row).
template <class Out, class OnRow>
struct Streamed {
  explicit Streamed(OnRow on_row) : on_row(std::move(on_row)) {}
  Streamed(const Streamed&) = delete;
  Streamed& operator=(const Streamed&) = delete;

  ResultSink sink() {
    return {[this](std::vector<mysql::Field> f) {
              fields = std::move(f);
              out.columns = columns_of(fields);
            },
            [this](const char* const* cells, const unsigned long* lengths) {
              on_row(out, fields, cells, lengths);
            }};
  }

  Out out;
  std::vector<mysql::Field> fields;
  OnRow on_row;
};

template <class Out, class OnRow>
Out run_streamed(MySqlConn& conn, const std::string& sql, OnRow on_row) {
  return healing(conn, [&](MYSQL* m) {
    Streamed<Out, OnRow> streamed(std::move(on_row));
    streamed.out.affected =
        mysql::run_query(m, prepared(conn, sql), streamed.sink(), conn.options->read_only, followed(conn));
    return std::move(streamed.out);
  });
}

// run_streamed on the io thread, for a session that is not read-only; throws ClientError.
template <class Out, class OnRow>
asio::awaitable<Out> run_streamed_async(MySqlConn& conn, const std::string& sql, OnRow on_row) {
  Streamed<Out, OnRow> streamed(std::move(on_row));
  const ResultSink sink = streamed.sink();
  // The open's set-up reply, if still unread, is read behind this text: whatever becomes of the text, it is
  // read by then (or the session is lost and replaced).
  const bool set_up_unread = conn.modes.unread.load(std::memory_order_relaxed);
  auto running =
      mysql::run_query_async(conn.connection.get(), prepared(conn, sql), sink, followed(conn), set_up_unread);
  // Cleared once read (the modes stored first), or once the session is lost.
  struct Read {
    std::atomic<bool>& unread;
    bool was;
    ~Read() {
      if (was) unread.store(false, std::memory_order_release);
    }
  } read{conn.modes.unread, set_up_unread};
  streamed.out.affected = co_await std::move(running);
  co_return std::move(streamed.out);
}

struct ModelResult {
  std::vector<Column> columns;
  RowList rows;
  std::uint64_t affected = 0;
};

ModelResult run_model(MySqlConn& conn, const std::string& sql) {
  return run_streamed<ModelResult>(
      conn, sql,
      [](ModelResult& out, const std::vector<mysql::Field>& fields, const char* const* cells,
         const unsigned long* lengths) {
        Row row;
        row.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i)
          row.push_back(mysql::decode_value(fields[i].info, cells[i], lengths[i]));
        out.rows.push_back(std::move(row));
      });
}

void run_discard(MySqlConn& conn, MYSQL* m, const std::string& sql) {
  mysql::run_query(m, prepared(conn, sql), ResultSink{[](auto) {}, [](auto, auto) {}},
                   conn.options->read_only, followed(conn));
}

std::size_t cell_size(const mysql::Cell& cell) {
  switch (cell.kind) {
    case SqlKind::I8:
    case SqlKind::U8:
      return 2;
    case SqlKind::I16:
    case SqlKind::U16:
      return 3;
    case SqlKind::I32:
    case SqlKind::U32:
    case SqlKind::F32:
      return 5;
    case SqlKind::I64:
    case SqlKind::U64:
    case SqlKind::F64:
      return 9;
    case SqlKind::String:
    case SqlKind::Bytes:
      return text_size(cell.data().size());
    default:
      return 1;
  }
}

void write_cell(Writer& w, const mysql::Cell& cell) {
  switch (cell.kind) {
    case SqlKind::I8:
      return w.fixed(tag::I8, static_cast<std::int8_t>(cell.num.i));
    case SqlKind::U8:
      return w.fixed(tag::U8, static_cast<std::uint8_t>(cell.num.u));
    case SqlKind::I16:
      return w.fixed(tag::I16, static_cast<std::int16_t>(cell.num.i));
    case SqlKind::U16:
      return w.fixed(tag::U16, static_cast<std::uint16_t>(cell.num.u));
    case SqlKind::I32:
      return w.fixed(tag::I32, static_cast<std::int32_t>(cell.num.i));
    case SqlKind::U32:
      return w.fixed(tag::U32, static_cast<std::uint32_t>(cell.num.u));
    case SqlKind::F32:
      return w.fixed(tag::F32, cell.num.f32);
    case SqlKind::I64:
      return w.fixed(tag::I64, cell.num.i);
    case SqlKind::U64:
      return w.fixed(tag::U64, cell.num.u);
    case SqlKind::F64:
      return w.fixed(tag::F64, cell.num.f64);
    case SqlKind::String:
      return w.str(cell.data());
    case SqlKind::Bytes:
      return w.blob(cell.data().data(), cell.data().size());
    default:
      return w.byte(tag::Null);
  }
}

struct EncodedResult {
  std::vector<Column> columns;
  EncodedRows rows;
  std::uint64_t affected = 0;
};

// Each row is decoded into cells that still point into the library's buffer, sized, and written once,
// straight into the reply after room for the document's start (`query`: the columns part too).
struct EncodeRow {
  bool query;
  std::shared_ptr<FirstRows> first;
  std::vector<mysql::Cell> cells{};

  void operator()(EncodedResult& out, const std::vector<mysql::Field>& fields, const char* const* raw,
                  const unsigned long* lengths) {
    if (out.rows.count() == 0 && out.rows.size() == 0) {
      out.rows = EncodedRows(query ? query_head_size(out.columns) : EncodedRows::kRowsHeaderRoom);
      out.rows.show_first_rows(std::move(first), out.columns);
    }
    cells.resize(fields.size());
    std::size_t size = header_size(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      mysql::decode_cell(fields[i].info, raw[i], lengths[i], cells[i]);
      size += cell_size(cells[i]);
    }
    Writer w(out.rows.append(size));
    w.length_header(Family::Array, fields.size());
    for (const auto& cell : cells) write_cell(w, cell);
    out.rows.end_row();
  }
};

EncodedResult run_encoded(MySqlConn& conn, const std::string& sql, bool query,
                          std::shared_ptr<FirstRows> first = nullptr) {
  return run_streamed<EncodedResult>(conn, sql, EncodeRow{query, std::move(first)});
}

// Ends the apply that did not hold: back to where it began, and the savepoint released inside the user's
// transaction, both sent together. Throws the first of their errors.
void undo_apply(MySqlConn& conn, MYSQL* m, const ApplyTexts& texts) {
  std::vector<std::string_view> undo{texts.rollback};
  if (!texts.release.empty()) undo.push_back(texts.release);
  for (auto& reply : mysql::run_pipelined(m, undo, followed(conn)))
    if (reply.error) throw *reply.error;
}

// The texts of an apply that go out before their replies are read: at least one, and more while they stay
// within this many bytes together.
constexpr std::size_t kApplyWindowBytes = 64 * 1024;

// The begin text goes first, alone: texts sent beside a begin the server refused would run outside any
// transaction. The apply's texts then go out in windows, each window's replies read in order before the next
// is sent, and the outcome is sent once all are counted: three round trips while the texts fit in one window.
// Each text is a query of its own, so its own reply is its count. The server also runs the texts after a
// failing or refused one in its window; the rollback undoes them with the rest.
std::optional<CountMismatch> counted_pipelined(MySqlConn& conn, MYSQL* m, const ApplyTexts& texts,
                                               const std::vector<std::string>& sqls,
                                               const ExpectedCounts& expected) {
  std::optional<ClientError> failure;
  std::optional<CountMismatch> mismatch;
  run_discard(conn, m, std::string(texts.begin));
  std::size_t next = 0;
  while (next < sqls.size()) {
    std::vector<std::string_view> window;
    const std::size_t from = next;
    for (std::size_t bytes = 0; next < sqls.size(); ++next) {
      bytes += sqls[next].size();
      if (next > from && bytes > kApplyWindowBytes) break;
      window.push_back(sqls[next]);
    }
    auto replies = mysql::run_pipelined(m, window, followed(conn));
    for (std::size_t i = 0; i < replies.size() && !failure && !mismatch; ++i) {
      if (replies[i].error)
        failure = std::move(replies[i].error);
      else
        mismatch = count_mismatch(expected, from + i, replies[i].matched);
    }
    if (failure || mismatch) break;
  }
  if (failure) {
    // The text's own error is what the user asked about; the rollback's outcome is not reported.
    try {
      undo_apply(conn, m, texts);
    } catch (const ClientError&) {
    }
    throw *failure;
  }
  if (mismatch)
    undo_apply(conn, m, texts);
  else
    run_discard(conn, m, std::string(texts.commit));
  return mismatch;
}

// One text after the other, each reply read before the next text is sent.
std::optional<CountMismatch> counted_one_by_one(MySqlConn& conn, MYSQL* m, const ApplyTexts& texts,
                                                const std::vector<std::string>& sqls,
                                                const ExpectedCounts& expected) {
  run_discard(conn, m, std::string(texts.begin));
  std::optional<CountMismatch> mismatch;
  try {
    mismatch = first_count_mismatch(sqls, expected, [&](const std::string& sql) {
      return mysql::run_matched(m, prepared(conn, sql), conn.options->read_only, followed(conn));
    });
  } catch (const ClientError& e) {
    // The text's own error is what the user asked about; the rollback's outcome is not reported.
    if (!e.connection_lost()) {
      try {
        run_discard(conn, m, std::string(texts.rollback));
        if (!texts.release.empty()) run_discard(conn, m, std::string(texts.release));
      } catch (const ClientError&) {
      }
    }
    throw;
  }
  if (!mismatch) {
    run_discard(conn, m, std::string(texts.commit));
  } else {
    run_discard(conn, m, std::string(texts.rollback));
    if (!texts.release.empty()) run_discard(conn, m, std::string(texts.release));
  }
  return mismatch;
}

}  // namespace

MySqlConnection::MySqlConnection(Runtime& rt, MySqlConn c, std::shared_ptr<proxy::SshTunnelStop> t)
    : runtime(rt), tunnel(std::move(t)), conn(std::move(c)) {}

MySqlConnection::~MySqlConnection() {
  if (!runtime.in_io_thread()) {
    // Elsewhere (the close command's calling thread, a pool job) a plain session with nothing left to read
    // says its goodbye here without waiting, and no io thread is woken for it; the others close blocking.
    if (mysql_releases_here(*this)) mysql::close_now(std::move(conn.connection));
    return;
  }
  // On an io thread the goodbye goes out from there, waiting on the socket only if it cannot take it at once;
  // a TLS session's goes to the blocking pool.
  if (conn.options && !conn.options->tls)
    mysql::close_async(std::move(conn.connection), runtime.executor(), conn.modes.unread.load());
  else
    close_off_io_threads(runtime, conn.connection);
}

mysql::ClientOptions mysql_client_options(const settings::MySqlConfig& config) {
  ClientOptions o;
  if (config.host) o.host = *config.host;
  if (config.port) o.port = *config.port;
  o.user = config.user;
  o.password = config.password;
  o.database = config.database;
  if (config.tls.mode != settings::MySqlTlsMode::Disabled) {
    const auto& t = config.tls.config;
    o.tls = mysql::TlsOptions{t.cert, t.key, t.ca, config.tls.mode == settings::MySqlTlsMode::RequiredVerify};
  }
  if (config.initial) o.init_commands.push_back(*config.initial);
  o.read_only = config.readonly;
  return o;
}

settings::MySqlConfig mysql_record(settings::ConnectionConfig config) {
  using K = settings::ConnectionKind;
  settings::Endpoint at = settings::server_endpoint(config).value();
  settings::MySqlConfig out;
  if (auto* c = config.get_if<K::ManticoreSearch>()) {
    // Its read-only mode is its own "SET ro = 1", in front of the initial text; the record's flag, which
    // asks for the MySQL session mode, stays off.
    if (!c->readonly) {
      out.initial = std::move(c->initial);
    } else {
      out.initial = c->initial ? "SET ro = 1; " + *c->initial : "SET ro = 1;";
    }
    out.tls = std::move(c->tls);
    out.proxy = std::move(c->proxy);
  } else if (config.kind() == K::MySQL) {
    out = std::move(config).get<K::MySQL>();
  } else {
    out = std::move(config).get<K::MariaDB>();
  }
  out.host = std::move(at.host);
  out.port = at.port;
  return out;
}

asio::awaitable<std::shared_ptr<MySqlConnection>> mysql_open(Runtime& runtime, settings::MySqlConfig config,
                                                             bool trim_semicolon, bool single_statements) {
  std::shared_ptr<proxy::SshTunnelStop> tunnel;
  if (config.proxy) {
    proxy::SshTunnel opened;
    try {
      auto starting = proxy::start_ssh_tunnel(config.host.value_or("localhost"), config.proxy->ssh(),
                                              config.port.value_or(3306));
      opened = co_await std::move(starting);
    } catch (const proxy::ProxyError& e) {
      throw DatabaseError(DatabaseErrorKind::Proxy, e.what(), std::current_exception());
    }
    config.host = opened.local.address().to_string();
    config.port = opened.local.port();
    tunnel = std::move(opened.stop);
  }
  ClientOptions client = mysql_client_options(config);
  client.single_statements = client.read_only || single_statements;
  // Manticore Search has no sql_mode.
  client.follow_sql_mode = !trim_semicolon;
  auto options = std::make_shared<const ClientOptions>(std::move(client));
  if (mysql::opens_without_blocking(*options)) {
    // On this io thread, without blocking it: no hand-off to another thread, and a silent server holds none.
    MySqlConn conn{nullptr, options, trim_semicolon};
    bool unread = false;
    try {
      auto opening = mysql::open_connection_async(*options, &conn.modes.now, &unread);
      conn.connection = co_await std::move(opening);
    } catch (const ClientError& e) {
      throw database_error(e);
    }
    conn.modes.unread.store(unread);
    co_return std::make_shared<MySqlConnection>(runtime, std::move(conn), std::move(tunnel));
  }
  // Otherwise (a host name's look-up and a TLS handshake block) on a thread of its own: a server that never
  // answers holds it up to the time-out, never a pool thread.
  auto task = runtime.run_on_own_thread([options, trim_semicolon] {
    return guarded([&] {
      MySqlConn conn{nullptr, options, trim_semicolon};
      open_session(conn);
      return conn;
    });
  });
  // A failed open drops the tunnel with this frame.
  MySqlConn conn = co_await std::move(task);
  co_return std::make_shared<MySqlConnection>(runtime, std::move(conn), std::move(tunnel));
}

bool mysql_releases_here(const MySqlConnection& c) {
  return c.conn.options && !c.conn.options->tls && !c.conn.modes.unread.load(std::memory_order_acquire);
}

query::TextModes mysql_text_modes(const MySqlConnection& c) {
  return c.conn.modes.now.load();
}

asio::awaitable<query::TextModes> mysql_current_text_modes(std::shared_ptr<MySqlConnection> c) {
  if (c->conn.modes.unread.load(std::memory_order_acquire)) {
    auto locking = c->mutex.lock();
    auto lock = std::make_shared<AsyncLock>(co_await std::move(locking));
    try {
      auto settling = settle(c, lock);
      co_await std::move(settling);
    } catch (const DatabaseError&) {
      // A lost session has been replaced, with its modes read; else the next text meets it and tries again.
    }
  }
  co_return c->conn.modes.now.load();
}

asio::awaitable<std::string> mysql_version(Runtime& runtime, settings::MySqlConfig config) {
  auto opening = mysql_open(runtime, std::move(config), false);
  auto c = co_await std::move(opening);
  auto select = MySqlAdapter::select(std::move(c), "SELECT CONCAT('v', VERSION(), ' ', @@version_comment);");
  co_return take_first_string(co_await std::move(select));
}

asio::awaitable<QueryResult> MySqlAdapter::query(std::shared_ptr<MySqlConnection> c, std::string sql) {
  return locked(std::move(c), [sql = std::move(sql)](MySqlConn& conn, std::int64_t start) {
    ModelResult r = run_model(conn, sql);
    return QueryResult{std::move(r.columns), std::move(r.rows), r.affected, elapsed_millis(start)};
  });
}

asio::awaitable<RowList> MySqlAdapter::select(std::shared_ptr<MySqlConnection> c, std::string sql) {
  return locked(std::move(c), [sql = std::move(sql)](MySqlConn& conn, std::int64_t) {
    return std::move(run_model(conn, sql).rows);
  });
}

asio::awaitable<void> MySqlAdapter::execute(std::shared_ptr<MySqlConnection> c, std::string sql) {
  return locked(std::move(c), [sql = std::move(sql)](MySqlConn& conn, std::int64_t) {
    healing(conn, [&](MYSQL* m) { run_discard(conn, m, sql); });
  });
}

asio::awaitable<void> MySqlAdapter::transaction(std::shared_ptr<MySqlConnection> c,
                                                std::vector<std::string> sqls) {
  co_await counted_transaction(std::move(c), std::move(sqls), {});
}

asio::awaitable<CountedOutcome> MySqlAdapter::counted_transaction(std::shared_ptr<MySqlConnection> c,
                                                                  std::vector<std::string> sqls,
                                                                  ExpectedCounts expected) {
  auto job = [sqls = std::move(sqls), expected = std::move(expected)](MySqlConn& conn, std::int64_t) {
    return healing(conn, [&](MYSQL* m) {
      // START TRANSACTION would commit the one the session has open.
      CountedOutcome outcome;
      outcome.in_open_transaction = mysql::in_transaction(m);
      const ApplyTexts texts = apply_texts(outcome.in_open_transaction, "START TRANSACTION");
      // A read-only session's checks after each text ask the server questions of their own, and Manticore
      // Search is not sent texts ahead of its replies: one text at a time.
      if (conn.options->read_only || conn.trim_semicolon)
        outcome.mismatch = counted_one_by_one(conn, m, texts, sqls, expected);
      else
        outcome.mismatch = counted_pipelined(conn, m, texts, sqls, expected);
      return outcome;
    });
  };
  return locked(std::move(c), std::move(job));
}

namespace {

asio::awaitable<ByteBuffer> query_reply_async(MySqlConn& conn, std::string sql,
                                              std::shared_ptr<FirstRows> first, std::int64_t start) {
  auto running = run_streamed_async<EncodedResult>(conn, sql, EncodeRow{true, std::move(first)});
  EncodedResult r = co_await std::move(running);
  co_return encode_query_document(r.columns, std::move(r.rows), r.affected, elapsed_millis(start));
}

asio::awaitable<ByteBuffer> select_reply_async(MySqlConn& conn, std::string sql) {
  auto running = run_streamed_async<EncodedResult>(conn, sql, EncodeRow{false, nullptr});
  EncodedResult r = co_await std::move(running);
  co_return encode_select_document(std::move(r.rows));
}

}  // namespace

asio::awaitable<ByteBuffer> MySqlAdapter::query_reply(std::shared_ptr<MySqlConnection> c, std::string sql,
                                                      std::shared_ptr<FirstRows> first) {
  if (runs_without_blocking(*c)) {
    auto text = [sql = std::move(sql), first = std::move(first)](MySqlConn& conn, std::int64_t start) {
      return query_reply_async(conn, sql, first, start);
    };
    return locked_text<ByteBuffer>(std::move(c), std::move(text));
  }
  auto query = [sql = std::move(sql), first = std::move(first)](MySqlConn& conn, std::int64_t start) {
    EncodedResult r = run_encoded(conn, sql, true, first);
    return encode_query_document(r.columns, std::move(r.rows), r.affected, elapsed_millis(start));
  };
  return locked(std::move(c), std::move(query));
}

asio::awaitable<ByteBuffer> MySqlAdapter::select_reply(std::shared_ptr<MySqlConnection> c, std::string sql) {
  if (runs_without_blocking(*c)) {
    auto text = [sql = std::move(sql)](MySqlConn& conn, std::int64_t) {
      return select_reply_async(conn, sql);
    };
    return locked_text<ByteBuffer>(std::move(c), std::move(text));
  }
  return locked(std::move(c), [sql = std::move(sql)](MySqlConn& conn, std::int64_t) {
    return encode_select_document(std::move(run_encoded(conn, sql, false).rows));
  });
}

}  // namespace qx::db
