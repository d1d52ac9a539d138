#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace qx::pg {

enum class PgErrorKind { Io, Tls, Proxy, Codec, Message, Server, Base64, Utf8, Hmac, SaslPrep };

// One field of an ErrorResponse: its one-byte code and its text.
struct ServerField {
  char code;
  std::string value;
};

// The PostgreSQL client's error. what() is the display text the user sees; callers decide by kind().
class PgError : public std::exception {
 public:
  static PgError io(std::string text) { return {PgErrorKind::Io, "IO error: " + text}; }
  // reason is the TLS library's text; the display keeps the ", " even when it is empty.
  static PgError tls(const std::string& what, const std::string& reason) {
    return {PgErrorKind::Tls, "TLS error: " + what + ", " + reason};
  }
  static PgError tls_session(const std::string& text) { return {PgErrorKind::Tls, "TLS error: " + text}; }
  static PgError proxy(std::string text) { return {PgErrorKind::Proxy, std::move(text)}; }
  static PgError codec(const std::string& text) { return {PgErrorKind::Codec, "pgwire error: " + text}; }
  static PgError message(const std::string& text) { return {PgErrorKind::Message, "Message error: " + text}; }
  static PgError server(std::vector<ServerField> fields);
  static PgError base64(const std::string& attribute) {
    return {PgErrorKind::Base64, "Base64 error: " + attribute};
  }
  static PgError utf8(const std::string& item, const std::string& error) {
    return {PgErrorKind::Utf8, "UTF-8 error: '" + item + "' " + error};
  }
  static PgError hmac() { return {PgErrorKind::Hmac, "HMAC-SHA-256 error: invalid key length"}; }
  static PgError saslprep(const std::string& text) {
    return {PgErrorKind::SaslPrep, "saslprep error: " + text};
  }
  static PgError expected(const std::string& wanted, const std::string& received) {
    return message("expected '" + wanted + "' but received '" + received + "'");
  }

  PgErrorKind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // A Server error of severity FATAL or PANIC: the server has closed the session.
  bool ends_session() const noexcept;

 private:
  PgError(PgErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  PgErrorKind kind_;
  std::string text_;
  std::vector<ServerField> fields_;
};

// "Severity: ERROR, Code: 42P01, Message: ..." in the server's field order, without the 'V' field.
std::string format_server_error(const std::vector<ServerField>& fields);

}  // namespace qx::pg
