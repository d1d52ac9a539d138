#pragma once
// The one error type of the Kestrune protocol and client. what() is the text the user sees; callers decide
// by kind(), and for the I/O kind by io_kind(), never by the text.

#include <cstdint>
#include <string>
#include <system_error>

#include "support/error.h"

namespace qx::kestrune {

enum class KestruneErrorKind {
  AsyncRuntime,   // "Async Runtime Error: {}"
  Io,             // "IO Error: {}"
  Utf8,           // "UTF-8 Error: {}"
  Varint,         // "Varint Error"
  InvalidParams,  // "Invalid Argon2 Params"
  Argon2,         // "Argon2 Error: {}"
  Status,         // "Unknown Status: {}"
  Value,          // "Unknown Value: {}"
  ValueCount,     // "Invalid query values length: values {}, columns {}"
  Version,        // "Unsupported Version: Version { major: {}, minor: {} }"
  Server,         // "Response: {}"
};

// What kind of stream failure an I/O error is. The first eight mean the connection is gone.
enum class IoKind {
  UnexpectedEof,  // the stream ended where more bytes were due
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  BrokenPipe,
  TimedOut,
  OutOfStep,  // an earlier exchange stopped part-way: what the stream holds next is not a reply's start
  WriteZero,
  TooLarge,  // an announced length past what we accept
  Other,
};

class KestruneError : public KindedError<KestruneErrorKind> {
 public:
  static KestruneError io(IoKind kind, const std::string& text, std::error_code code = {});
  // The system error's kind from its code (ECONNRESET, EPIPE, ...), its text from the code's message.
  static KestruneError io(std::error_code code);
  static KestruneError utf8(const std::string& description);
  static KestruneError varint() { return {KestruneErrorKind::Varint, "Varint Error"}; }
  static KestruneError invalid_params() {
    return {KestruneErrorKind::InvalidParams, "Invalid Argon2 Params"};
  }
  static KestruneError argon2(const std::string& text) {
    return {KestruneErrorKind::Argon2, "Argon2 Error: " + text};
  }
  static KestruneError async_runtime(const std::string& text) {
    return {KestruneErrorKind::AsyncRuntime, "Async Runtime Error: " + text};
  }
  static KestruneError status(std::uint8_t byte) {
    return {KestruneErrorKind::Status, "Unknown Status: " + std::to_string(byte)};
  }
  static KestruneError value(std::uint8_t tag) {
    return {KestruneErrorKind::Value, "Unknown Value: " + std::to_string(tag)};
  }
  static KestruneError value_count(std::uint64_t values, std::uint64_t columns);
  static KestruneError version(std::uint8_t major, std::uint8_t minor);
  static KestruneError server(const std::string& message) {
    return {KestruneErrorKind::Server, "Response: " + message};
  }

  IoKind io_kind() const noexcept { return io_kind_; }
  const std::error_code& code() const noexcept { return code_; }
  // An I/O error of one of the eight kinds after which the connection is gone.
  bool connection_lost() const noexcept;

 private:
  KestruneError(KestruneErrorKind kind, std::string text) : KindedError(kind, std::move(text)) {}
  IoKind io_kind_ = IoKind::Other;
  std::error_code code_;
};

}  // namespace qx::kestrune
