#pragma once
// The Redis serialization protocol (versions 2 and 3): reply values, the incremental reader and the
// command encoder. No I/O here.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace qx::kv::redis {

struct RespValue {
  enum class Kind : std::uint8_t {
    SimpleString,
    Error,
    Integer,
    Bulk,
    Nil,
    Array,
    Map,
    Set,
    Attribute,
    Double,
    Boolean,
    Verbatim,
    BigNumber,
    Push
  };
  Kind kind = Kind::Nil;
  std::string
      text;  // SimpleString, Error (code and message), Bulk, Verbatim text, BigNumber digits, Double text
  std::string format;  // Verbatim: the three-letter marker
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  // Array, Set, Push: the elements. Map: keys and values alternating. Attribute: the data first, then the
  // attribute keys and values alternating.
  std::vector<RespValue> items;

  bool is_error() const { return kind == Kind::Error; }
  bool is_ok() const { return kind == Kind::SimpleString && text == "OK"; }
};

// A reply's bytes as they came, in pieces of at most 1 MiB: a long reply grows without being copied.
class WireBytes {
 public:
  void append(std::string_view bytes);
  std::size_t size() const { return size_; }
  const std::vector<std::string>& pieces() const { return pieces_; }

 private:
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

enum class RespErrorKind : std::uint8_t { Protocol, TooDeep, TooLong };

class RespError : public KindedError<RespErrorKind> {
 public:
  using KindedError::KindedError;
};

// Reads replies from bytes as they arrive. Nesting is followed with an explicit stack, capped at kMaxDepth;
// a declared length is checked against kMaxLength before anything is kept for it, aggregates grow only
// with the elements that really arrive, and a line is refused as soon as it is longer than its type allows.
class RespReader {
 public:
  static constexpr std::size_t kMaxDepth = 512;
  static constexpr std::int64_t kMaxLength = 512LL << 20;
  // A status or error text (and a big number or double, which may be written out in full) is short by
  // nature: 64 KiB is what the server itself allows an inline command line.
  static constexpr std::size_t kMaxTextLine = 64 << 10;
  // An integer, a length or count, a boolean or a null: a 64-bit integer has at most 20 characters.
  static constexpr std::size_t kMaxNumberLine = 32;

  void feed(std::span<const std::uint8_t> bytes);
  // The next whole reply, or none until more bytes come. Throws RespError; the reader is unusable after.
  std::optional<RespValue> next();
  bool idle() const { return stack_.empty() && pos_ == buf_.size(); }
  // While set, each element of a reply's outermost aggregate goes to `sink` as soon as it is whole, and the
  // reply comes without them: a long reply is looked at item by item, never held whole. Empty: kept again.
  void stream_elements(std::function<void(RespValue&&)> sink) { sink_ = std::move(sink); }
  // While set, the bytes of every value read go to `taken` as they are taken, replies as they came. Empty:
  // none.
  void tap(std::function<void(std::string_view)> taken) { taken_ = std::move(taken); }

 private:
  struct Frame {
    RespValue value;
    std::int64_t remaining = 0;
  };
  std::string buf_;
  std::size_t pos_ = 0;
  // Where the search for the current line's end resumes: the bytes before it hold no CRLF, so a long line
  // that arrives in pieces is scanned once, not once per piece.
  std::size_t scan_ = 0;
  std::vector<Frame> stack_;
  std::function<void(RespValue&&)> sink_;
  std::function<void(std::string_view)> taken_;
};

// One command as an array of bulk strings.
void append_command(std::string& out, std::span<const std::string> args);
std::string encode_command(std::initializer_list<std::string_view> args);

// "ERR: message" from an error reply's "ERR message".
std::string server_error_text(const RespValue& error);

}  // namespace qx::kv::redis
