#include "pg/connection.h"

#include <charconv>
#include <map>

#include "net/error.h"
#include "net/tcp.h"
#include "net/tls.h"
#include "pg/error.h"
#include "pg/md5_auth.h"
#include "pg/sasl_auth.h"
#include "pg/text.h"
#include "support/timeout.h"
#include "support/trust.h"
#include "support/utf8.h"

namespace qx::pg {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// PostgreSQL's and CockroachDB's session default: a function called by a SELECT cannot write either.
constexpr std::string_view kReadOnlySession = "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
constexpr const char* kMadeWritable =
    "the statement made the read-only session writable (default_transaction_read_only = off); the session is "
    "read-only again";

PgError from_net(const net::NetError& e) {
  switch (e.kind()) {
    case net::NetErrorKind::Tls:
      return PgError::tls_session(e.what());
    case net::NetErrorKind::Eof:
      return PgError::io("early eof");
    default:
      return PgError::io(e.what());
  }
}

// How far the way into a session has come, so that a time-out names the answer that never came.
enum class ConnectStep { Connecting, TlsRequest, TlsHandshake, Startup, Authentication, Ready };

std::string_view describe(ConnectStep step) {
  switch (step) {
    case ConnectStep::Connecting:
      return "connecting to the server";
    case ConnectStep::TlsRequest:
      return "waiting for the answer to the TLS request";
    case ConnectStep::TlsHandshake:
      return "in the TLS handshake";
    case ConnectStep::Startup:
      return "waiting for the answer to the startup message";
    case ConnectStep::Authentication:
      return "waiting for the answer to the authentication";
    case ConnectStep::Ready:
      return "waiting for the session to become ready";
  }
  return "connecting";
}

}  // namespace

struct PgConnection::Session {
  net::StreamPtr stream;
  FrameDecoder decoder;
  Bytes out;
  std::unordered_map<std::uint32_t, std::string> type_names;

  // Every frontend message is on the wire when this returns: we always wait for the answer next.
  asio::awaitable<void> flush() {
    try {
      co_await net::write_all(*stream, out);
    } catch (const net::NetError& e) {
      out.clear();
      throw from_net(e);
    }
    out.clear();
  }

  // What the server last reported of the session's default transaction mode (servers from PostgreSQL 14 on
  // report each change in-band), and the transaction status of its last ReadyForQuery.
  std::optional<bool> default_read_only;
  char transaction_status = 'I';
  bool holds_read_only = false;  // the session took the read-only mode at connect

  // The next frame, skipping ParameterStatus, BackendKeyData and NoticeResponse in every phase.
  asio::awaitable<Frame> read_frame() {
    for (;;) {
      while (auto frame = decoder.next()) {
        if (frame->kind == MessageKind::ParameterStatus) {
          note_parameter(frame->body);
          continue;
        }
        if (frame->kind == MessageKind::BackendKeyData || frame->kind == MessageKind::NoticeResponse)
          continue;
        if (frame->kind == MessageKind::ReadyForQuery && frame->body.size() == 1)
          transaction_status = static_cast<char>(frame->body[0]);
        co_return *frame;
      }
      try {
        auto space = decoder.prepare(kReadChunk);
        decoder.commit(co_await stream->read_some(space));
      } catch (const net::NetError& e) {
        throw from_net(e);
      }
    }
  }

  void note_parameter(std::span<const std::uint8_t> body) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    const std::size_t name_end = text.find('\0');
    if (name_end == std::string_view::npos || text.substr(0, name_end) != "default_transaction_read_only")
      return;
    const std::string_view value = text.substr(name_end + 1, text.find('\0', name_end + 1) - name_end - 1);
    if (value == "on" || value == "off") default_read_only = value == "on";
  }

  // Connects, negotiates TLS and runs the startup up to ReadyForQuery, keeping `step` up to date.
  asio::awaitable<void> open(const PgConfig& config, ConnectStep& step);

  asio::awaitable<BackendMessage> read_message() { co_return decode(co_await read_frame()); }

  asio::awaitable<void> expect_ready() {
    BackendMessage m = co_await read_message();
    if (m.kind != MessageKind::ReadyForQuery) throw PgError::expected("ReadyForQuery", describe(m));
  }

  asio::awaitable<void> scram(const PgConfig& config, const std::vector<std::string>& mechanisms) {
    ScramClient::check_mechanisms(mechanisms);
    ScramClient scram(config.user, config.password.value_or(""));
    encode_sasl_initial_response(out, ScramClient::kMechanism, scram.client_first());
    co_await flush();

    BackendMessage first = co_await read_message();
    if (first.kind != MessageKind::Authentication || first.auth().kind != AuthKind::SaslContinue)
      throw PgError::expected("SASLContinue", describe(first));
    encode_sasl_response(out, scram.client_final(first.auth().data));
    co_await flush();

    BackendMessage final_message = co_await read_message();
    if (final_message.kind == MessageKind::ErrorResponse) throw PgError::server(final_message.fields());
    if (final_message.kind != MessageKind::Authentication || final_message.auth().kind != AuthKind::SaslFinal)
      throw PgError::expected("SASLFinal", describe(final_message));
    scram.verify_server_final(final_message.auth().data);
  }

  asio::awaitable<void> startup(const PgConfig& config, ConnectStep& step) {
    // Sorted by key bytes, which is the order the server sees them in.
    std::map<std::string, std::string> parameters = {{"DateStyle", "ISO, MDY"},
                                                     {"client_encoding", "UTF8"},
                                                     {"TimeZone", "UTC"},
                                                     {"user", config.user},
                                                     {"database", config.database}};
    if (config.application_name) parameters["application_name"] = *config.application_name;
    if (config.extra_float_digits) parameters["extra_float_digits"] = *config.extra_float_digits;
    step = ConnectStep::Startup;
    encode_startup(out, {parameters.begin(), parameters.end()});
    co_await flush();

    for (;;) {
      BackendMessage m = co_await read_message();
      switch (m.kind) {
        case MessageKind::Authentication: {
          const AuthRequest& auth = m.auth();
          step = auth.kind == AuthKind::Ok ? ConnectStep::Ready : ConnectStep::Authentication;
          std::string password = config.password.value_or("");
          switch (auth.kind) {
            case AuthKind::Ok:
              break;
            case AuthKind::CleartextPassword:
              encode_password(out, password);
              co_await flush();
              break;
            case AuthKind::Md5Password:
              encode_password(out, md5_password_answer(config.user, password, auth.salt));
              co_await flush();
              break;
            case AuthKind::Sasl:
              co_await scram(config, auth.mechanisms);
              break;
            default:
              throw PgError::message("unsupported authentication method: " + describe(auth));
          }
          break;
        }
        case MessageKind::ReadyForQuery:
          co_return;
        case MessageKind::ErrorResponse:
          throw PgError::server(m.fields());
        default:
          throw PgError::expected("Authentication, ReadyForQuery, ErrorResponse", describe(m));
      }
    }
  }

  // `one_statement`: sent so that the server runs at most one statement of it (encode_one_statement).
  asio::awaitable<std::vector<PgStatementResult>> query(std::string_view sql, PgRowSink* sink = nullptr,
                                                        bool one_statement = false) {
    if (one_statement)
      encode_one_statement(out, sql);
    else
      encode_query(out, sql);
    co_await flush();
    std::vector<PgStatementResult> results;
    bool sink_used = false;
    std::optional<std::size_t> streaming;  // the result whose rows go to the sink
    for (;;) {
      Frame frame = co_await read_frame();
      if (one_statement && (frame.kind == MessageKind::ParseComplete ||
                            frame.kind == MessageKind::BindComplete || frame.kind == MessageKind::NoData))
        continue;
      switch (frame.kind) {
        case MessageKind::DataRow: {
          PgRows* rows = results.empty() ? nullptr : std::get_if<PgRows>(&results.back());
          if (!rows) throw PgError::message("missing 'RowDescription' before 'DataRow'");
          if (!rows->streamed) {
            append_row(*rows, frame.body);
            break;
          }
          check_row(*rows, frame.body);
          if (streaming == results.size() - 1) sink->row(frame.body);
          ++rows->row_count;
          break;
        }
        case MessageKind::RowDescription: {
          PgRows rows;
          rows.fields = decode(frame).row_description();
          rows.streamed = sink != nullptr;
          results.emplace_back(std::move(rows));
          streaming.reset();
          if (sink && !sink_used) {
            sink_used = true;
            streaming = results.size() - 1;
            sink->columns(std::get<PgRows>(results.back()).fields);
          }
          break;
        }
        case MessageKind::CommandComplete:
          results.emplace_back(PgCommand{parse_command_tag(decode(frame).tag()).value_or(0)});
          break;
        case MessageKind::EmptyQueryResponse:
          co_await expect_ready();
          co_return std::vector<PgStatementResult>{};
        case MessageKind::ErrorResponse: {
          PgError error = PgError::server(decode(frame).fields());
          // After a FATAL error the server closes the session without ReadyForQuery; its own words say more
          // than the end of the stream would.
          if (!error.ends_session()) co_await expect_ready();
          throw error;
        }
        case MessageKind::ReadyForQuery:
          co_return results;
        default:
          throw PgError::expected(
              "RowDescription, DataRow, CommandComplete, ErrorResponse, ReadyForQuery, EmptyQueryResponse",
              describe(decode(frame)));
      }
    }
  }

  asio::awaitable<std::vector<std::uint64_t>> execute_each(std::span<const std::string_view> texts) {
    // Encoded whole first: a text the codec refuses fails the run before anything is sent.
    Bytes all;
    std::vector<std::size_t> ends;
    ends.reserve(texts.size());
    for (std::string_view text : texts) {
      encode_execute_text(all, text);
      ends.push_back(all.size());
    }
    std::vector<std::uint64_t> counts;
    counts.reserve(texts.size());
    std::size_t sent = 0;  // texts on the wire
    std::optional<PgError> failure;
    for (;;) {
      std::size_t from = sent == 0 ? 0 : ends[sent - 1];
      std::size_t to = sent;
      while (to < texts.size() && (to == sent || ends[to] - from <= PgConnection::kBatchWindow)) ++to;
      const bool last = to == texts.size();
      out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(from),
                 all.begin() + static_cast<std::ptrdiff_t>(to == 0 ? 0 : ends[to - 1]));
      last ? encode_sync(out) : encode_flush(out);
      co_await flush();
      sent = to;
      while (!failure && counts.size() < sent) {
        Frame frame = co_await read_frame();
        switch (frame.kind) {
          case MessageKind::ParseComplete:
          case MessageKind::BindComplete:
          case MessageKind::DataRow:
            break;
          case MessageKind::CommandComplete:
            counts.push_back(parse_command_tag(decode(frame).tag()).value_or(0));
            break;
          case MessageKind::EmptyQueryResponse:
            counts.push_back(0);
            break;
          case MessageKind::ErrorResponse: {
            PgError error = PgError::server(decode(frame).fields());
            if (error.ends_session()) throw error;
            failure = std::move(error);
            break;
          }
          default:
            throw PgError::expected("ParseComplete, BindComplete, DataRow, CommandComplete, ErrorResponse",
                                    describe(decode(frame)));
        }
      }
      if (failure && !last) {
        // The server skips everything up to a Sync.
        encode_sync(out);
        co_await flush();
      }
      if (failure || last) break;
    }
    for (;;) {
      Frame frame = co_await read_frame();
      if (frame.kind == MessageKind::ReadyForQuery) break;
      if (frame.kind == MessageKind::ErrorResponse && !failure) {
        PgError error = PgError::server(decode(frame).fields());
        if (error.ends_session()) throw error;
        failure = std::move(error);
      }
    }
    if (failure) throw *failure;
    co_return counts;
  }

  // A row that does not match its description would shift every later cell into the wrong column.
  static void check_row(const PgRows& rows, std::span<const std::uint8_t> body) {
    std::uint16_t count = split_data_row(body, [](std::uint16_t, std::optional<std::string_view>) {});
    if (count != rows.fields.size())
      throw PgError::codec("DataRow has " + std::to_string(count) + " values for " +
                           std::to_string(rows.fields.size()) + " columns");
  }

  static void append_row(PgRows& rows, std::span<const std::uint8_t> body) {
    check_row(rows, body);
    if (rows.row_count % PgRows::kRowsPerChunk == 0) {
      auto& chunk = rows.chunks.emplace_back();
      chunk.starts.reserve(PgRows::kRowsPerChunk);
      // The first row's size predicts the chunk's; a wrong guess only costs a regrowth of this chunk.
      chunk.data.reserve(std::min<std::size_t>(body.size() * PgRows::kRowsPerChunk, 1 << 20));
    }
    PgRows::Chunk& chunk = rows.chunks.back();
    chunk.starts.push_back(chunk.data.size());
    chunk.data.append(reinterpret_cast<const char*>(body.data()), body.size());
    ++rows.row_count;
  }
};

std::optional<std::uint64_t> parse_command_tag(std::string_view tag) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t start = 0;
  while (start < tag.size() && space(tag[start])) ++start;
  std::size_t end_first = start;
  while (end_first < tag.size() && !space(tag[end_first])) ++end_first;
  std::string_view first = tag.substr(start, end_first - start);
  if (first != "COPY" && first != "MERGE" && first != "DELETE" && first != "INSERT" && first != "UPDATE")
    return std::nullopt;
  std::size_t end = tag.size();
  while (end > 0 && space(tag[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !space(tag[begin - 1])) --begin;
  std::string_view last = tag.substr(begin, end - begin);
  if (last.starts_with('+')) last.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end_digits, ec] = std::from_chars(last.data(), last.data() + last.size(), value);
  if (ec != std::errc() || end_digits != last.data() + last.size()) return std::nullopt;
  return value;
}

PgConnection::PgConnection(PgConfig config)
    : config_(std::move(config)), session_(std::make_unique<Session>()) {}
PgConnection::PgConnection(PgConnection&&) noexcept = default;
PgConnection& PgConnection::operator=(PgConnection&&) noexcept = default;
PgConnection::~PgConnection() = default;

namespace {

asio::awaitable<net::StreamPtr> open_raw(const PgConfig& config) {
  if (config.proxy) {
    try {
      co_return co_await config.proxy->open(config.host, config.port);
    } catch (const net::NetError& e) {
      throw from_net(e);
    } catch (const PgError&) {
      throw;
    } catch (const TrustQuestion&) {
      throw;  // the page asks the user
    } catch (const std::exception& e) {
      throw PgError::proxy(e.what());
    }
  }
  try {
    co_return co_await net::tcp_connect(config.host, config.port);
  } catch (const net::NetError& e) {
    throw from_net(e);
  }
}

// Sends SSLRequest on the raw stream and reads the one-byte answer straight from it, so that no byte after
// the answer can be buffered and later mistaken for part of the encrypted session.
asio::awaitable<bool> request_tls(net::Stream& raw) {
  std::array<std::uint8_t, 1> answer{};
  try {
    co_await net::write_all(raw, encode_ssl_request());
    co_await net::read_exact(raw, answer);
  } catch (const net::NetError& e) {
    throw from_net(e);
  }
  if (answer[0] == 'S') co_return true;
  if (answer[0] == 'N') co_return false;
  throw PgError::codec("unexpected answer to the TLS request: byte " + std::to_string(answer[0]));
}

asio::awaitable<net::StreamPtr> negotiate_tls(net::StreamPtr raw, const PgConfig& config, ConnectStep& step) {
  if (config.tls_mode == PgTlsMode::Disabled || config.tls_mode == PgTlsMode::Allow) co_return raw;
  step = ConnectStep::TlsRequest;
  if (!co_await request_tls(*raw)) {
    if (config.tls_mode == PgTlsMode::Preferred) co_return raw;
    throw PgError::tls("server does not support TLS", "");
  }
  net::TlsOptions options;
  options.peer_name = config.host;
  options.verify_chain = config.tls_mode == PgTlsMode::VerifyCa || config.tls_mode == PgTlsMode::VerifyFull;
  options.verify_host = config.tls_mode == PgTlsMode::VerifyFull;
  if (config.root_certificate) options.extra_root = config.root_certificate->impl;
  if (config.identity) options.identity = config.identity->impl;
  step = ConnectStep::TlsHandshake;
  try {
    co_return co_await net::tls_handshake(std::move(raw), options);
  } catch (const net::TlsSetupError& e) {
    throw PgError::tls(e.stage() == net::TlsStage::Build ? "connector build failed" : "connect failed",
                       e.what());
  } catch (const net::NetError& e) {
    throw from_net(e);
  }
}

}  // namespace

asio::awaitable<void> PgConnection::Session::open(const PgConfig& config, ConnectStep& step) {
  stream = co_await negotiate_tls(co_await open_raw(config), config, step);
  co_await startup(config, step);
}

asio::awaitable<std::unique_ptr<PgConnection>> PgConnection::connect(PgConfig config) {
  std::unique_ptr<PgConnection> connection(new PgConnection(std::move(config)));
  const PgConfig& c = connection->config_;
  ConnectStep step = ConnectStep::Connecting;
  try {
    auto opening = with_timeout(connection->session_->open(c, step), c.connect_timeout);
    co_await std::move(opening);
  } catch (const TimedOut&) {
    throw PgError::io(timed_out_after(c.connect_timeout, describe(step)));
  }
  if (c.initial) co_await connection->session_->query(*c.initial);
  if (c.read_only) {
    try {
      co_await connection->session_->query(kReadOnlySession);
      connection->session_->holds_read_only = true;
      connection->session_->default_read_only = true;
    } catch (const PgError& e) {
      // A server without the mode still connects; the caller's own read-only check then guards alone.
      if (e.kind() != PgErrorKind::Server || e.ends_session()) throw;
    }
  }
  co_return connection;
}

asio::awaitable<void> PgConnection::classify(std::vector<PgStatementResult>& results) {
  for (auto& result : results) {
    auto* rows = std::get_if<PgRows>(&result);
    if (!rows) continue;
    rows->columns.reserve(rows->fields.size());
    for (const auto& field : rows->fields) {
      PgColumn column{field.name, field.format == 0, true, field.type_oid, {}};
      if (const char* name = builtin_type_name(field.type_oid)) {
        column.type_name = name;
      } else {
        column.builtin = false;
        auto cached = session_->type_names.find(field.type_oid);
        if (cached == session_->type_names.end()) {
          auto lookup = co_await session_->query("SELECT typname FROM pg_type WHERE oid = " +
                                                 std::to_string(field.type_oid));
          std::string name;
          if (!lookup.empty())
            if (auto* found = std::get_if<PgRows>(&lookup.front());
                found && found->row_count > 0 && !found->fields.empty())
              if (auto value = found->value(0, 0)) name = qx::utf8_lossy(*value);
          cached = session_->type_names.emplace(field.type_oid, std::move(name)).first;
        }
        column.type_name = cached->second;
      }
      rows->columns.push_back(std::move(column));
    }
  }
}

asio::awaitable<void> PgConnection::reconnect() {
  broken_ = true;
  auto fresh = co_await connect(config_);
  session_ = std::move(fresh->session_);
  broken_ = false;
}

asio::awaitable<bool> PgConnection::had_to_restore_read_only() {
  Session& s = *session_;
  // In a failed transaction nothing runs until its rollback, after which the server reports the mode again.
  if (!s.holds_read_only || s.default_read_only != false || s.transaction_status == 'E') co_return false;
  bool restored = true;
  try {
    co_await s.query(kReadOnlySession);
  } catch (const PgError&) {
    restored = false;
  }
  if (!restored || s.default_read_only != true) {
    // A session that stays writable is never used again: a new one takes the mode at connect. Should that
    // fail, the next call reconnects before it sends anything; this one reports the writable session.
    try {
      co_await reconnect();
    } catch (const PgError&) {
    }
  }
  co_return true;
}

asio::awaitable<void> PgConnection::check_read_only_after(const std::exception_ptr& failure) {
  // The transaction first: its end undoes a change of the mode made inside it.
  std::optional<std::string> undone = co_await end_writable_transaction(failure);
  if (co_await had_to_restore_read_only() && !undone) undone = kMadeWritable;
  if (undone) throw PgError::message(*undone);
  if (failure) std::rethrow_exception(failure);
}

char PgConnection::transaction_status() const {
  return broken_ ? 'I' : session_->transaction_status;
}

asio::awaitable<std::vector<std::uint64_t>> PgConnection::execute_each(
    std::span<const std::string_view> texts) {
  if (broken_) co_await reconnect();
  std::exception_ptr failure;
  bool session_kept = true;
  std::vector<std::uint64_t> counts;
  try {
    counts = co_await session_->execute_each(texts);
  } catch (const PgError& e) {
    failure = std::current_exception();
    session_kept = e.kind() == PgErrorKind::Server && !e.ends_session();
  }
  if (session_kept) {
    co_await check_read_only_after(failure);
    co_return counts;
  }
  co_await reconnect();
  std::rethrow_exception(failure);
}

asio::awaitable<std::optional<std::string>> PgConnection::end_writable_transaction(
    const std::exception_ptr& failure) {
  Session& s = *session_;
  if (!s.holds_read_only || s.transaction_status == 'I') co_return std::nullopt;
  std::string why;
  if (s.transaction_status == 'T') {
    // A query takes the transaction's snapshot, after which the server refuses to make it read-write.
    std::optional<std::string> mode;
    try {
      auto asked = co_await s.query("SELECT pg_catalog.current_setting('transaction_read_only')");
      if (!asked.empty())
        if (auto* rows = std::get_if<PgRows>(&asked.front()); rows && rows->row_count == 1)
          if (auto value = rows->value(0, 0)) mode = qx::utf8_lossy(*value);
    } catch (const PgError& e) {
      if (e.kind() != PgErrorKind::Server || e.ends_session()) throw;
    }
    if (mode == "on") co_return std::nullopt;
    why = "the text left a read-write transaction open (transaction_read_only = " + mode.value_or("unknown") +
          "); it was rolled back and the session is read-only again";
  } else {
    // A failed transaction answers nothing until it ends, and ROLLBACK TO SAVEPOINT could make it go on.
    why =
        "the text failed inside a transaction whose mode cannot be read; it was rolled back and the session "
        "is read-only again";
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      why += " (" + std::string(e.what()) + ")";
    }
  }
  bool rolled_back = true;
  try {
    co_await s.query("ROLLBACK");
  } catch (const PgError&) {
    rolled_back = false;
  }
  if (!rolled_back || s.transaction_status != 'I') {
    // As for the mode: a session whose transaction stays open is replaced.
    try {
      co_await reconnect();
    } catch (const PgError&) {
    }
  }
  co_return why;
}

asio::awaitable<std::vector<PgStatementResult>> PgConnection::simple_query(std::string_view sql,
                                                                           PgRowSink* sink) {
  // A session whose last reconnect failed (the server was down) is known to be dead: sending on it would
  // only fail this request too, so reconnect first.
  if (broken_) co_await reconnect();
  std::exception_ptr failure;
  bool session_kept = true;
  std::vector<PgStatementResult> results;
  try {
    // A read-only session's server runs one statement per text: the statement the caller judged is the
    // statement that runs, however the server splits the bytes.
    results = co_await session_->query(sql, sink, config_.read_only);
  } catch (const PgError& e) {
    failure = std::current_exception();
    session_kept = e.kind() == PgErrorKind::Server && !e.ends_session();
  }
  if (session_kept) {
    // Before anything else runs on the session, the type lookups included.
    co_await check_read_only_after(failure);
    try {
      co_await classify(results);
      co_return results;
    } catch (const PgError& e) {
      if (e.kind() == PgErrorKind::Server && !e.ends_session()) throw;
      failure = std::current_exception();
    }
  }
  // The stream may stand in the middle of a reply: start over on a new one. A failed reconnect is what the
  // caller hears about; the next call tries again.
  co_await reconnect();
  std::rethrow_exception(failure);
}

}  // namespace qx::pg
