#include "mysql/client.h"

#include <mysql.h>
#include <mysql/plugin_auth.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "mysql/client_types.h"
#include "mysql/connect_deadline.h"
#include "mysql/nonblocking.h"
#include "mysql/read_only.h"
#include "support/utf8.h"

namespace qx::mysql {
namespace {

// The library refuses a server without TLS before the login only when it verifies the certificate; in the
// mode that does not verify, it would send the login response (user name and password scramble) in plain
// text. This plugin speaks first in that mode: it sends nothing to a server that offers no TLS, and
// otherwise an empty response, which the library sends once TLS is up; the server then asks for its own
// method, whose plugin answers over TLS.
constexpr const char* kTlsGuardPlugin = "qx_tls_first";

int tls_guard_authenticate(MYSQL_PLUGIN_VIO* vio, MYSQL* m) {
  if (!(m->server_capabilities & CLIENT_SSL)) return CR_ERROR;
  return vio->write_packet(vio, reinterpret_cast<const unsigned char*>(""), 0) ? CR_ERROR : CR_OK;
}

// The library's authentication plugin record: the common header, then the one entry point. Declared here
// because the library's own plugin header includes one its package does not ship.
struct AuthPlugin {
  MYSQL_CLIENT_PLUGIN_HEADER
  int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};
constexpr int kAuthenticationPlugin = 2;
constexpr unsigned kAuthenticationInterfaceVersion = 0x0100;

AuthPlugin tls_guard_plugin = {
    kAuthenticationPlugin,
    kAuthenticationInterfaceVersion,
    kTlsGuardPlugin,
    "Quarnetix",
    "refuses a server without TLS before any credential is sent",
    {1, 0, 0},
    "Proprietary",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tls_guard_authenticate,
};

void library_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    mysql_library_init(0, nullptr, nullptr);
    MYSQL* m = mysql_init(nullptr);
    if (!m) return;
    mysql_client_register_plugin(m, reinterpret_cast<st_mysql_client_plugin*>(&tls_guard_plugin));
    mysql_close(m);
  });
}

// The PEM texts as anonymous in-memory files, which the library opens by their /proc/self/fd names. Nothing
// is ever on disk, so a process killed while opening leaves nothing behind; the files go with their
// descriptors, closed when the open returns.
class PemFiles {
 public:
  explicit PemFiles(const TlsOptions& tls) {
    if (tls.cert && tls.key) {
      cert = write("cert.pem", *tls.cert);
      key = write("key.pem", *tls.key);
    }
    if (tls.ca) ca = write("ca.pem", *tls.ca);
  }
  ~PemFiles() {
    for (int fd : fds_) ::close(fd);
  }
  PemFiles(const PemFiles&) = delete;
  PemFiles& operator=(const PemFiles&) = delete;

  std::string cert, key, ca;

 private:
  std::string write(const char* name, std::string_view text) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) throw ClientError(ClientErrorKind::Io, "cannot create the TLS file " + std::string(name));
    fds_.push_back(fd);
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
      if (n <= 0) throw ClientError(ClientErrorKind::Io, "cannot write the TLS file " + std::string(name));
      at += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
  }
  std::vector<int> fds_;
};

void set_option(MYSQL* m, mysql_option option, const void* value) {
  if (mysql_optionsv(m, option, value)) throw ClientError::from(m);
}

// White_Space characters, decoded backwards from the end of a UTF-8 text.
std::size_t trailing_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    auto c = static_cast<unsigned char>(s[end - 1]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::string_view ch = s.substr(start, end - start);
    static constexpr std::string_view kSpaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    bool space = false;
    for (auto sp : kSpaces) space = space || ch == sp;
    if (!space) break;
    end = start;
  }
  return end;
}

struct ResultFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using Result = std::unique_ptr<MYSQL_RES, ResultFree>;

}  // namespace

void Closer::operator()(MYSQL* m) const {
  mysql_close(m);
}

namespace {

// A handle with the options' settings, ready to connect; `pem` holds the TLS files until the connect ends.
Handle prepared_handle(const ClientOptions& o, std::optional<PemFiles>& pem) {
  library_init();
  Handle m(mysql_init(nullptr));
  if (!m) throw ClientError(ClientErrorKind::Driver, "out of memory");
  // Every handle can run the library's non-blocking calls (a close from an io thread among them); its
  // blocking calls still block.
  set_option(m.get(), MYSQL_OPT_NONBLOCK, nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" means TCP too, never the local socket
  set_option(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
  set_option(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The server must not be able to ask for the client's files.
  unsigned no = 0;
  set_option(m.get(), MYSQL_OPT_LOCAL_INFILE, &no);
  my_bool off = 0;
  set_option(m.get(), MYSQL_OPT_RECONNECT, &off);
  // The library waits only with a connect time-out (connect_within keeps one deadline over those waits), and
  // would apply it to init commands too: they run below, once in.
  const unsigned limit =
      static_cast<unsigned>(std::max<std::chrono::seconds::rep>(1, o.connect_timeout.count()));
  set_option(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &limit);

  if (o.tls) {
    pem.emplace(*o.tls);
    my_bool on = 1, verify = o.tls->verify ? 1 : 0;
    set_option(m.get(), MYSQL_OPT_SSL_ENFORCE, &on);
    set_option(m.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (!o.tls->verify) set_option(m.get(), MYSQL_DEFAULT_AUTH, kTlsGuardPlugin);
    if (!pem->cert.empty()) {
      set_option(m.get(), MYSQL_OPT_SSL_CERT, pem->cert.c_str());
      set_option(m.get(), MYSQL_OPT_SSL_KEY, pem->key.c_str());
    }
    if (!pem->ca.empty()) {
      set_option(m.get(), MYSQL_OPT_SSL_CA, pem->ca.c_str());
      // The library trusts either the given CA or the system's roots; the system's stay trusted beside it.
      std::error_code ec;
      if (const char* roots = X509_get_default_cert_dir(); std::filesystem::is_directory(roots, ec)) {
        set_option(m.get(), MYSQL_OPT_SSL_CAPATH, roots);
      }
    }
  }
  return m;
}

constexpr unsigned long kConnectFlags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;

const ResultSink kIgnore{[](std::vector<Field>) {}, [](const char* const*, const unsigned long*) {}};

// Reads `SELECT @@SESSION.sql_mode`'s one cell into `to`.
ResultSink text_modes_into(std::optional<query::TextModes>& to) {
  return {[](std::vector<Field>) {},
          [&to](const char* const* cells, const unsigned long* lengths) {
            if (cells[0]) to = query::mysql_text_modes(std::string_view(cells[0], lengths[0]));
          }};
}

constexpr std::string_view kTrackSqlMode =
    "SET SESSION session_track_system_variables = "
    "CONCAT_WS(',', NULLIF(@@session.session_track_system_variables, ''), 'sql_mode')";

// Asks the server to track the session's sql_mode, and with `modes` reads it in the same text: one round
// trip for both.
std::string follow_text(SessionModes* modes) {
  return modes ? "SELECT @@SESSION.sql_mode; " + std::string(kTrackSqlMode) : std::string(kTrackSqlMode);
}

// Asks for the tracking alone, on a server that refused the SELECT in front of it; only a lost connection is
// thrown.
asio::awaitable<void> track_sql_mode_again(MYSQL* m) {
  std::optional<ClientError> again;
  try {
    co_await run_text_async(m, kTrackSqlMode, kIgnore);
  } catch (const ClientError& e) {
    again = e;
  }
  if (again && again->connection_lost()) throw *again;
}

// Reads the reply to follow_text(modes) into `modes`. The first result's rows reach the sink, a later
// statement's error is reported after them; only a lost connection is thrown. A server that refused the
// SELECT ran nothing after it, so the tracking is asked for again: here, or with `again_due` by the caller
// once the replies still due before it are read.
asio::awaitable<void> read_follow_reply(MYSQL* m, SessionModes* modes, bool* again_due = nullptr) {
  std::optional<query::TextModes> read;
  const ResultSink sink = text_modes_into(read);
  std::optional<ClientError> failed;
  try {
    co_await read_text_async(m, modes ? sink : kIgnore);
  } catch (const ClientError& e) {
    failed = e;
  }
  if (failed && failed->connection_lost()) throw *failed;
  // A server without session tracking: its sql_mode is read at each connect only. A failed SELECT ran
  // nothing after it.
  if (modes) modes->store(read.value_or(query::TextModes{}));
  if (failed && modes && !read) {
    if (again_due) {
      *again_due = true;
    } else {
      co_await track_sql_mode_again(m);
    }
  }
}

// What runs on a session once connected, before anyone else may use it: the init commands, the read-only
// mode, the sql_mode's tracking, the single-statement option.
asio::awaitable<void> set_up_session(MYSQL* m, const ClientOptions& o, SessionModes* modes) {
  // Kept as a second line: no statement ever runs on a session without TLS in a mode that asks for it.
  if (o.tls && !mysql_get_ssl_cipher(m)) throw ClientError(ClientErrorKind::Io, kNoTlsText);
  for (const auto& command : o.init_commands) co_await run_text_async(m, command, kIgnore);
  if (o.read_only) {
    std::optional<ClientError> failed;
    try {
      // MySQL and MariaDB: a function called by a SELECT cannot write either.
      co_await run_text_async(m, "SET SESSION TRANSACTION READ ONLY", kIgnore);
      co_await track_read_only(m);
    } catch (const ClientError& e) {
      failed = e;
    }
    // A server without the mode still connects; the caller's own read-only check then guards alone.
    if (failed && failed->connection_lost()) throw *failed;
  }
  if (o.follow_sql_mode) {
    const std::string text = follow_text(modes);
    co_await send_text_async(m, text);
    co_await read_follow_reply(m, modes);
  }
  // The statement the caller judged is the one the server runs: the rest of a text that the server splits
  // otherwise than the caller did is refused, not run.
  if (o.single_statements) {
    int refused = 0;
    co_await drive(m, mysql_set_server_option_start(&refused, m, MYSQL_OPTION_MULTI_STATEMENTS_OFF),
                   [&](int events) { return mysql_set_server_option_cont(&refused, m, events); });
    if (refused) {
      ClientError e = ClientError::from(m);
      if (e.connection_lost() || e.kind() != ClientErrorKind::Server) throw e;
      // A server that refuses the option keeps the session as it was; the text check guards alone.
    }
  }
}

// Runs `task` to its end on the calling thread, which it keeps: for the blocking layer.
void run_here(asio::awaitable<void> task) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

Handle open_connection(const ClientOptions& o, SessionModes* modes) {
  std::optional<PemFiles> pem;
  Handle m = prepared_handle(o, pem);
  connect_within(m.get(), o, kConnectFlags);
  const bool set_up =
      o.tls || !o.init_commands.empty() || o.read_only || o.follow_sql_mode || o.single_statements;
  if (set_up) run_here(set_up_session(m.get(), o, modes));
  return m;
}

asio::awaitable<Handle> open_connection_async(const ClientOptions& o, SessionModes* modes,
                                              bool* reply_unread) {
  std::optional<PemFiles> pem;
  Handle m = prepared_handle(o, pem);
  const auto deadline = std::chrono::steady_clock::now() + o.connect_timeout;
  MYSQL* connected = nullptr;
  const int status = mysql_real_connect_start(
      &connected, m.get(), o.host.c_str(), o.user.c_str(), o.password ? o.password->c_str() : nullptr,
      o.database ? o.database->c_str() : nullptr, o.port, nullptr, kConnectFlags);
  int waited = 0;
  const bool in_time = co_await drive(
      m.get(), status, [&](int events) { return mysql_real_connect_cont(&connected, m.get(), events); },
      deadline, &waited);
  if (!in_time || !connected) {
    std::optional<std::string_view> step;
    if (!in_time) step = step_at_wait(m.get(), waited & MYSQL_WAIT_READ);
    throw connect_failure(m.get(), o, connected != nullptr, !in_time, step);
  }
  pem.reset();
  // Following the sql_mode alone needs no answer before the caller goes on: its reply is read with the
  // session's next text, which then costs no round trip of its own.
  const bool follow_only =
      o.follow_sql_mode && !o.tls && o.init_commands.empty() && !o.read_only && !o.single_statements;
  const bool send_only = reply_unread && follow_only;
  const std::string follow = send_only ? follow_text(modes) : std::string();
  std::exception_ptr failure;
  try {
    if (send_only)
      co_await send_text_async(m.get(), follow);
    else
      co_await set_up_session(m.get(), o, modes);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The goodbye to a session that failed its set-up must not block this thread either.
    close_async(std::move(m), co_await asio::this_coro::executor);
    std::rethrow_exception(failure);
  }
  if (send_only) *reply_unread = true;
  co_return m;
}

std::optional<query::TextModes> session_text_modes(MYSQL* m) {
  std::optional<query::TextModes> modes;
  const ResultSink sink = text_modes_into(modes);
  try {
    run_query(m, "SELECT @@SESSION.sql_mode", sink);
  } catch (const ClientError& e) {
    if (e.connection_lost()) throw;
    return std::nullopt;
  }
  return modes;
}

namespace {

// The first decimal number of the first result's info, read before the next result replaces it.
std::optional<std::uint64_t> info_count(MYSQL* m) {
  const char* info = mysql_info(m);
  if (!info) return std::nullopt;
  std::string_view text(info);
  auto digit = text.find_first_of("0123456789");
  if (digit == std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data() + digit, text.data() + text.size(), n);
  if (ec != std::errc()) return std::nullopt;
  return n;
}

// What reading a text's results takes, one result after another, whether the waits block or not: the first
// result's columns and rows go to the sink (a callback's failure is kept and reported once the reply has been
// read to its end, so the connection stays in step with the server), each result's count, and whether a reply
// reported a change of the session's tracked state (`state_changed`, when given). With `matched`, the first
// result's count is the rows it matched where the server's info says.
class ResultsReading {
 public:
  ResultsReading(MYSQL* m, const ResultSink& sink, bool* state_changed, bool matched)
      : m_(m), sink_(sink), state_changed_(state_changed), matched_(matched) {}

  // A result with rows begins: its columns, for the first result.
  void columns(MYSQL_RES* res) {
    first_ = !affected_;
    if (!first_) return;
    try {
      unsigned n = mysql_num_fields(res);
      MYSQL_FIELD* defs = mysql_fetch_fields(res);
      std::vector<Field> fields(n);
      for (unsigned i = 0; i < n; ++i) {
        fields[i].name = utf8_lossy(std::string_view(defs[i].name, defs[i].name_length));
        fields[i].info = {static_cast<unsigned>(defs[i].type), defs[i].flags, defs[i].length};
      }
      sink_.columns(std::move(fields));
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  void row(MYSQL_ROW row, MYSQL_RES* res) {
    if (!first_ || failure_) return;
    try {
      sink_.row(row, mysql_fetch_lengths(res));
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  // The rows of a result have been read (or the library found none to read: no result set).
  void result_read(bool had_rows) {
    if (had_rows) {
      if (mysql_errno(m_)) throw ClientError::from(m_);
      affected_ = affected_.value_or(0);
    } else if (mysql_field_count(m_) == 0) {
      const bool first = !affected_;
      if (first) sink_.columns({});
      if (first && matched_) affected_ = info_count(m_);
      affected_ = affected_.value_or(mysql_affected_rows(m_));
    } else {
      throw ClientError::from(m_);
    }
    if (state_changed_ && (m_->server_status & SERVER_SESSION_STATE_CHANGED)) *state_changed_ = true;
  }

  // mysql_next_result's answer: whether another result follows.
  bool more(int next) const {
    if (next > 0) throw ClientError::from(m_);
    return next == 0;
  }

  std::uint64_t finish() const {
    if (failure_) {
      try {
        std::rethrow_exception(failure_);
      } catch (const ValueError& e) {
        throw ClientError::other(e.what());
      }
    }
    return *affected_;
  }

 private:
  MYSQL* m_;
  const ResultSink& sink_;
  bool* state_changed_;
  bool matched_;
  bool first_ = true;
  std::optional<std::uint64_t> affected_;
  std::exception_ptr failure_;
};

// Reads a text's results once its first reply has been read.
std::uint64_t read_results(MYSQL* m, const ResultSink& sink, bool* state_changed, bool matched) {
  ResultsReading reading(m, sink, state_changed, matched);
  do {
    Result res(mysql_use_result(m));
    if (res) {
      reading.columns(res.get());
      while (MYSQL_ROW row = mysql_fetch_row(res.get())) reading.row(row, res.get());
    }
    reading.result_read(res != nullptr);
  } while (reading.more(mysql_next_result(m)));
  return reading.finish();
}

// read_results with the library's non-blocking calls, each wait on the calling coroutine's executor.
asio::awaitable<std::uint64_t> read_results_async(MYSQL* m, const ResultSink& sink, bool* state_changed,
                                                  bool matched) {
  ResultsReading reading(m, sink, state_changed, matched);
  for (;;) {
    Result res(mysql_use_result(m));
    if (res) {
      reading.columns(res.get());
      // Rows the socket already holds come without a wait: a long result gives the thread's other work a
      // turn now and then.
      auto turn_given = std::chrono::steady_clock::now();
      for (std::uint64_t rows = 1;; ++rows) {
        if (rows % 64 == 0 && std::chrono::steady_clock::now() - turn_given > std::chrono::milliseconds(2)) {
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          turn_given = std::chrono::steady_clock::now();
        }
        MYSQL_ROW row = nullptr;
        MYSQL_RES* r = res.get();
        // A row the library already holds needs no wait, nor the frame of one.
        if (const int status = mysql_fetch_row_start(&row, r))
          co_await drive(m, status, [&](int events) { return mysql_fetch_row_cont(&row, r, events); });
        if (!row) break;
        reading.row(row, r);
      }
    }
    reading.result_read(res != nullptr);
    int next = 0;
    co_await drive(m, mysql_next_result_start(&next, m),
                   [&](int events) { return mysql_next_result_cont(&next, m, events); });
    if (!reading.more(next)) break;
  }
  co_return reading.finish();
}

std::uint64_t run_text(MYSQL* m, std::string_view sql, const ResultSink& sink, bool* state_changed,
                       bool matched) {
  if (mysql_real_query(m, sql.data(), sql.size())) throw ClientError::from(m);
  return read_results(m, sink, state_changed, matched);
}

void refresh_modes(MYSQL* m, SessionModes* modes) {
  if (modes)
    if (auto now = session_text_modes(m)) modes->store(*now);
}

// After a text on a session opened `read_only` or following its sql_mode (`own`: the text's own error). The
// transaction it left open first, as the status read is the text's own; then the mode, as the tracked
// characteristics are the last reply's; the text modes last, also when either of those failed.
void after_text(MYSQL* m, bool read_only, bool changed, SessionModes* modes, const char* own = nullptr) {
  bool ended = false;
  try {
    if (read_only) ended = end_writable_transaction(m);
    if (read_only && changed) hold_read_only(m);
  } catch (const ClientError& e) {
    if (changed && !e.connection_lost()) refresh_modes(m, modes);
    throw;
  }
  if (changed) refresh_modes(m, modes);
  if (ended) throw writable_transaction_ended(own);
}

// On a session opened `read_only`, a text that made it writable, or left a read-write transaction open,
// fails once it is read-only again.
std::uint64_t run_held(MYSQL* m, std::string_view sql, const ResultSink& sink, bool read_only, bool matched,
                       SessionModes* modes) {
  if (!read_only && !modes) return run_text(m, sql, sink, nullptr, matched);
  bool changed = false;
  std::uint64_t affected = 0;
  try {
    affected = run_text(m, sql, sink, &changed, matched);
  } catch (const ClientError& e) {
    // A later statement's failure does not undo what an earlier one changed.
    if (e.connection_lost()) throw;
    after_text(m, read_only, changed, modes, e.what());
    throw;
  }
  after_text(m, read_only, changed, modes);
  return affected;
}

}  // namespace

std::uint64_t run_query(MYSQL* m, std::string_view sql, const ResultSink& sink, bool read_only,
                        SessionModes* modes) {
  return run_held(m, sql, sink, read_only, false, modes);
}

std::uint64_t run_matched(MYSQL* m, std::string_view sql, bool read_only, SessionModes* modes) {
  const ResultSink ignore{[](std::vector<Field>) {}, [](const char* const*, const unsigned long*) {}};
  return run_held(m, sql, ignore, read_only, true, modes);
}

asio::awaitable<std::uint64_t> run_text_async(MYSQL* m, std::string_view sql, const ResultSink& sink,
                                              bool* state_changed, bool matched) {
  int failed = 0;
  co_await drive(m, mysql_real_query_start(&failed, m, sql.data(), sql.size()),
                 [&](int events) { return mysql_real_query_cont(&failed, m, events); });
  if (failed) throw ClientError::from(m);
  co_return co_await read_results_async(m, sink, state_changed, matched);
}

asio::awaitable<void> send_text_async(MYSQL* m, std::string_view sql) {
  int failed = 0;
  co_await drive(m, mysql_send_query_start(&failed, m, sql.data(), sql.size()),
                 [&](int events) { return mysql_send_query_cont(&failed, m, events); });
  if (failed) throw ClientError::from(m);
}

asio::awaitable<std::uint64_t> read_text_async(MYSQL* m, const ResultSink& sink, bool* state_changed,
                                               bool matched) {
  my_bool failed = 0;
  co_await drive(m, mysql_read_query_result_start(&failed, m),
                 [&](int events) { return mysql_read_query_result_cont(&failed, m, events); });
  if (failed) throw ClientError::from(m);
  co_return co_await read_results_async(m, sink, state_changed, matched);
}

asio::awaitable<void> finish_set_up_async(MYSQL* m, SessionModes* modes) {
  co_await read_follow_reply(m, modes);
}

asio::awaitable<std::uint64_t> run_query_async(MYSQL* m, std::string_view sql, const ResultSink& sink,
                                               SessionModes* modes, bool set_up_unread) {
  bool changed = false;
  std::uint64_t affected = 0;
  std::optional<ClientError> failed;
  bool track_again = false;
  try {
    if (set_up_unread) {
      // The text goes out behind the set-up text, whose reply then comes in the same round trip.
      co_await send_text_async(m, sql);
      co_await read_follow_reply(m, modes, &track_again);
      affected = co_await read_text_async(m, sink, &changed);
    } else {
      affected = co_await run_text_async(m, sql, sink, &changed);
    }
  } catch (const ClientError& e) {
    // A later statement's failure does not undo what an earlier one changed.
    if (e.connection_lost()) throw;
    failed = e;
  }
  if (track_again) co_await track_sql_mode_again(m);
  if (changed && modes) {
    std::optional<query::TextModes> now;
    const ResultSink read = text_modes_into(now);
    std::optional<ClientError> unread;
    try {
      co_await run_text_async(m, "SELECT @@SESSION.sql_mode", read);
    } catch (const ClientError& e) {
      unread = e;
    }
    if (unread && unread->connection_lost()) throw *unread;
    if (!unread && now) modes->store(*now);
  }
  if (failed) throw *failed;
  co_return affected;
}

std::vector<PipelinedReply> run_pipelined(MYSQL* m, const std::vector<std::string_view>& sqls,
                                          SessionModes* modes) {
  const ResultSink ignore{[](std::vector<Field>) {}, [](const char* const*, const unsigned long*) {}};
  // Corked, the texts leave in as few segments as they fill rather than one each; uncorking sends the rest.
  // A Unix socket refuses the option, and needs none.
  const int fd = static_cast<int>(mysql_get_socket(m));
  int on = 1;
  const bool corked = setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
  std::size_t sent = 0;
  std::optional<ClientError> send_failure;
  for (; sent < sqls.size(); ++sent)
    if (mysql_send_query(m, sqls[sent].data(), sqls[sent].size())) {
      send_failure = ClientError::from(m);
      break;
    }
  if (corked) {
    int off = 0;
    setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  }
  if (send_failure) {
    // With texts in flight whose replies nobody will read, the session is out of step.
    if (sent == 0) throw *send_failure;
    throw ClientError::given_up(send_failure->what());
  }
  std::vector<PipelinedReply> replies(sqls.size());
  bool changed = false;
  for (auto& reply : replies) {
    try {
      if (mysql_read_query_result(m)) throw ClientError::from(m);
      reply.matched = read_results(m, ignore, &changed, true);
    } catch (const ClientError& e) {
      if (e.connection_lost()) throw;
      reply.error = e;
    }
  }
  if (changed) refresh_modes(m, modes);
  return replies;
}

bool in_transaction(MYSQL* m) {
  return (m->server_status & SERVER_STATUS_IN_TRANS) != 0;
}

std::string_view trim_semicolons(std::string_view sql) {
  std::size_t end = trailing_space(sql);
  while (end > 0 && sql[end - 1] == ';') --end;
  return sql.substr(0, end);
}

}  // namespace qx::mysql
