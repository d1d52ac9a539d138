#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace qx::tds {

// The 13 kinds of the SQL Server client's errors, in their fixed order. Only Io and Protocol leave the client
// unusable; every other kind leaves the session in step with the server.
enum class TdsErrorKind {
  Io,
  Protocol,
  Encoding,
  Conversion,
  Utf8,
  Utf16,
  ParseInt,
  Server,
  Tls,
  Gssapi,
  Routing,
  BulkInput,
  Unimplemented
};

// An ERROR (or INFO) token of the server.
struct ServerMessage {
  std::int32_t number = 0;
  std::uint8_t state = 0;
  std::uint8_t severity = 0;  // the token's class
  std::string message;
  std::string server;
  std::string procedure;
  std::int32_t line = 0;
};

// what() is the text the user sees. Never built from a password or an authentication token.
class TdsError : public std::exception {
 public:
  // The texts keep their historical spelling: callers and users match on them.
  static TdsError io(const std::string& text) {
    return {TdsErrorKind::Io, "An error occured during the attempt of performing I/O: " + text};
  }
  static TdsError protocol(const std::string& text) {
    return {TdsErrorKind::Protocol, "Protocol error: " + text};
  }
  static TdsError encoding(const std::string& text) {
    return {TdsErrorKind::Encoding, "Encoding error: " + text};
  }
  static TdsError conversion(const std::string& text) {
    return {TdsErrorKind::Conversion, "Conversion error: " + text};
  }
  static TdsError utf8() { return {TdsErrorKind::Utf8, "UTF-8 error"}; }
  static TdsError utf16() { return {TdsErrorKind::Utf16, "UTF-16 error"}; }
  static TdsError parse_int(const std::string& text) {
    return {TdsErrorKind::ParseInt, "Error parsing an integer: " + text};
  }
  static TdsError server(ServerMessage message);
  static TdsError tls(const std::string& text) {
    return {TdsErrorKind::Tls, "Error forming TLS connection: " + text};
  }
  static TdsError gssapi(const std::string& text) { return {TdsErrorKind::Gssapi, "GSSAPI Error: " + text}; }
  static TdsError routing(const std::string& host, std::uint16_t port) {
    return {TdsErrorKind::Routing, "Server requested a connection to an alternative address: `" + host + ":" +
                                       std::to_string(port) + "`"};
  }
  static TdsError bulk_input(const std::string& text) {
    return {TdsErrorKind::BulkInput, "BULK UPLOAD input failure: " + text};
  }
  static TdsError unimplemented(const std::string& text) {
    return {TdsErrorKind::Unimplemented, "Unimplemented: " + text};
  }

  TdsErrorKind kind() const noexcept { return kind_; }
  // The stream may stand in the middle of a reply: the client cannot be used again.
  bool breaks_client() const noexcept { return kind_ == TdsErrorKind::Io || kind_ == TdsErrorKind::Protocol; }
  const ServerMessage* server_message() const noexcept {
    return kind_ == TdsErrorKind::Server ? &message_ : nullptr;
  }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  TdsError(TdsErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  TdsErrorKind kind_;
  std::string text_;
  ServerMessage message_;
};

// "'{message}' on server {server} executing {procedure} on line {line} (code: {n}, state: {s}, class: {c})",
// without "executing {procedure}" when the message names none.
std::string format_server_message(const ServerMessage& message);

}  // namespace qx::tds
