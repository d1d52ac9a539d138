#pragma once

// Sans-I/O codec of the PostgreSQL frontend/backend protocol 3.0: frontend messages to bytes, and bytes
// (in any split) to backend frames and messages. No sockets, clocks or threads; every length from the
// peer is bounded before anything is allocated for it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pg/error.h"
#include "support/bytes.h"

namespace qx::pg {

using qx::Bytes;

// ---- frontend ----

// The fixed 8-byte request that asks the server to switch to TLS.
std::array<std::uint8_t, 8> encode_ssl_request();
// Parameters are written in the order given; protocol version 3.0.
void encode_startup(Bytes& out, const std::vector<std::pair<std::string, std::string>>& parameters);
void encode_password(Bytes& out, std::string_view password);
void encode_sasl_initial_response(Bytes& out, std::string_view mechanism, std::string_view data);
void encode_sasl_response(Bytes& out, std::string_view data);
void encode_query(Bytes& out, std::string_view sql);
// Parse, Bind and Execute of one text without parameters, on the unnamed statement and portal: the server
// refuses a text of more than one statement at the Parse, before any of it runs. Rows come in text format.
void encode_execute_text(Bytes& out, std::string_view sql);
// encode_execute_text with a Describe of the portal before the Execute (the row description comes first)
// and a Sync after it.
void encode_one_statement(Bytes& out, std::string_view sql);
void encode_flush(Bytes& out);
void encode_sync(Bytes& out);

// ---- backend ----

enum class MessageKind {
  Authentication,
  ParameterStatus,
  BackendKeyData,
  ParseComplete,
  CloseComplete,
  BindComplete,
  PortalSuspended,
  CommandComplete,
  EmptyQueryResponse,
  ReadyForQuery,
  ErrorResponse,
  NoticeResponse,
  NotificationResponse,
  ParameterDescription,
  RowDescription,
  DataRow,
  NoData,
  CopyData,
  CopyFail,
  CopyDone,
  CopyInResponse,
  CopyOutResponse,
  CopyBothResponse,
};

const char* kind_name(MessageKind kind);

// One complete frame; body is a view into the decoder's buffer, valid until its next call.
struct Frame {
  MessageKind kind;
  std::span<const std::uint8_t> body;
};

// Incremental framer. The caller writes received bytes into prepare()'s span and commit()s them, then
// takes frames with next() until it gives none.
class FrameDecoder {
 public:
  // PostgreSQL itself never sends a message above 1 GiB (its allocation limit); anything longer is a
  // corrupt or hostile stream.
  static constexpr std::size_t kMaxLength = std::size_t{1} << 30;

  std::span<std::uint8_t> prepare(std::size_t at_least);
  void commit(std::size_t n) { end_ += n; }
  void feed(std::span<const std::uint8_t> bytes);
  // Throws PgError{Codec} for an unknown type byte or a length below 4 or above kMaxLength.
  std::optional<Frame> next();
  std::size_t buffered() const { return end_ - begin_; }

 private:
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

enum class AuthKind { Ok, CleartextPassword, KerberosV5, Md5Password, Sasl, SaslContinue, SaslFinal, Other };

struct AuthRequest {
  AuthKind kind;
  std::uint32_t code = 0;
  std::array<std::uint8_t, 4> salt{};   // Md5Password
  std::vector<std::string> mechanisms;  // Sasl
  Bytes data;                           // SaslContinue, SaslFinal
};

struct FieldDescription {
  std::string name;
  std::uint32_t table_oid = 0;
  std::int16_t column = 0;
  std::uint32_t type_oid = 0;
  std::int16_t type_size = 0;
  std::int32_t type_modifier = 0;
  std::int16_t format = 0;
};

struct Notification {
  std::int32_t process_id = 0;
  std::string channel;
  std::string payload;
};

struct CopyResponse {
  std::int8_t format = 0;
  std::vector<std::int16_t> column_formats;
};

struct BackendMessage {
  MessageKind kind;
  std::variant<std::monostate, AuthRequest, std::vector<ServerField>, std::vector<FieldDescription>,
               std::string, Notification, CopyResponse, std::uint8_t>
      payload;  // by kind: auth; error/notice fields; row description; command tag; notification; copy;
                // status

  const AuthRequest& auth() const { return std::get<AuthRequest>(payload); }
  const std::vector<ServerField>& fields() const { return std::get<std::vector<ServerField>>(payload); }
  const std::vector<FieldDescription>& row_description() const {
    return std::get<std::vector<FieldDescription>>(payload);
  }
  const std::string& tag() const { return std::get<std::string>(payload); }
};

// Throws PgError{Codec} for a malformed body.
BackendMessage decode(const Frame& frame);

// The message's kind and its fields, for error texts.
std::string describe(const BackendMessage& message);
std::string describe(const AuthRequest& request);

// Calls on_value(index, value) for each of a DataRow's values; nullopt is SQL NULL. Returns the count.
template <class OnValue>
std::uint16_t split_data_row(std::span<const std::uint8_t> body, OnValue&& on_value);

[[noreturn]] void throw_malformed(const char* what);

inline std::int32_t read_i32(const std::uint8_t* p) {
  return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}

template <class OnValue>
std::uint16_t split_data_row(std::span<const std::uint8_t> body, OnValue&& on_value) {
  if (body.size() < 2) throw_malformed("DataRow");
  std::uint16_t count = static_cast<std::uint16_t>((body[0] << 8) | body[1]);
  std::size_t at = 2;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (body.size() - at < 4) throw_malformed("DataRow");
    std::int32_t length = read_i32(body.data() + at);
    at += 4;
    if (length < 0) {
      on_value(i, std::optional<std::string_view>());
      continue;
    }
    if (body.size() - at < static_cast<std::size_t>(length)) throw_malformed("DataRow");
    on_value(i, std::optional<std::string_view>(std::string_view(
                    reinterpret_cast<const char*>(body.data() + at), static_cast<std::size_t>(length))));
    at += static_cast<std::size_t>(length);
  }
  if (at != body.size()) throw_malformed("DataRow");
  return count;
}

}  // namespace qx::pg
