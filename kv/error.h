#pragma once
// The one error of the key-value stores and their command line. what() is exactly the text the page shows.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace qx::kv {

// Why a command line of the S3 and Workers KV consoles is refused.
enum class KvCommandErrorKind : std::uint8_t {
  ParseFailed,
  SetSyntax,
  Empty,
  UnknownCommand,
  InvalidPattern,
  WrongArgCount,
  WrongArgRange
};

class KvCommandError : public KindedError<KvCommandErrorKind> {
 public:
  using KindedError::KindedError;
  static KvCommandError parse_failed() { return {KvCommandErrorKind::ParseFailed, "Command parse error"}; }
  static KvCommandError set_syntax() { return {KvCommandErrorKind::SetSyntax, "Command 'set' syntax error"}; }
  static KvCommandError empty() { return {KvCommandErrorKind::Empty, "Empty Command"}; }
  static KvCommandError unknown_command(std::string_view verb);
  // The pattern engine's own description of the error.
  static KvCommandError invalid_pattern(std::string engine_text) {
    return {KvCommandErrorKind::InvalidPattern, std::move(engine_text)};
  }
  static KvCommandError wrong_arg_count(std::size_t expected, std::size_t found);
  static KvCommandError wrong_arg_range(std::size_t smallest, std::size_t largest, std::size_t found);
};

// Declaration order is fixed; callers branch on the kind, never on the text.
enum class KvErrorKind : std::uint8_t {
  CursorMismatch,
  DataTypeMismatch,
  GetContentUnsupported,
  DownloadContentUnsupported,
  KeyNotExist,
  Command,
  Io,
  RedisClient,
  Http,
  Url,
  Proxy,
  Message,
  ReadOnly
};

class KvError : public KindedError<KvErrorKind> {
 public:
  using KindedError::KindedError;

  // `expected`: the name of the cursor form the store takes ("Number", "String").
  static KvError cursor_mismatch(std::string_view expected);
  static KvError data_type_mismatch(std::string_view expected, std::string_view received);
  static KvError get_content_unsupported();
  static KvError download_content_unsupported();
  static KvError key_not_exist() { return {KvErrorKind::KeyNotExist, "Key does not exist"}; }
  static KvError command(const KvCommandError& e) { return {KvErrorKind::Command, e.what()}; }
  static KvError io(std::string_view system_text) {
    return {KvErrorKind::Io, "IO error: " + std::string(system_text)};
  }
  // The Redis client's description of the failure.
  static KvError redis(std::string_view description) {
    return {KvErrorKind::RedisClient, "Error: " + std::string(description)};
  }
  // The HTTP client's description (kind, cause and URL; never a header value or password).
  static KvError http(std::string_view description) {
    return {KvErrorKind::Http, "HTTP: " + std::string(description)};
  }
  static KvError url(std::string_view reason) {
    return {KvErrorKind::Url, "URL error: " + std::string(reason)};
  }
  // The tunnel error's own text.
  static KvError proxy(std::string_view tunnel_text) {
    return {KvErrorKind::Proxy, std::string(tunnel_text)};
  }
  // A Message error: "Error: " and the text.
  static KvError custom(std::string_view text) {
    return {KvErrorKind::Message, "Error: " + std::string(text)};
  }
  static KvError read_only() {
    return {KvErrorKind::ReadOnly, "Error: The current connection is 'Read-only' mode"};
  }
  // A console reply's structured text asked for after the store let the reply go (it keeps the latest ones).
  static KvError raw_reply_gone() {
    return custom("This reply is no longer kept: run the command again to see its raw form.");
  }

  // The text a Message error carries, without its "Error: " prefix (the other kinds' whole text).
  std::string_view detail() const;
};

}  // namespace qx::kv
