/*
 * Reads replies out of a growing buffer and writes commands in the same protocol. Bytes given to
 * feed() wait in the buffer until next() can take a whole value from it; an aggregate's header
 * opens a frame on a stack, and later values fill the frames until the outermost is complete and
 * returned. A value cut short leaves the read position where it was, so the caller feeds more and
 * calls next() again. Open frames survive between those calls, which makes one reader serve one
 * stream, fed in order.
 */
#include "kv/redis/resp.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qx::kv::redis {
namespace {

using Kind = RespValue::Kind;

std::int64_t parse_integer(std::string_view line) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
  // The whole line must be the number: from_chars stops quietly at the first odd character, so 12x
  // would otherwise pass as 12. A number beyond 64 bits is refused through ec.
  if (ec != std::errc() || end != line.data() + line.size() || line.empty()) {
    throw RespError(RespErrorKind::Protocol, "Protocol error: invalid integer");
  }
  return v;
}

double parse_double(std::string_view line) {
  // The infinities and NaN are matched by hand before from_chars, which accepts no leading plus
  // sign.
  if (line == "inf" || line == "+inf") return HUGE_VAL;
  if (line == "-inf") return -HUGE_VAL;
  if (line == "nan" || line == "-nan") return std::nan("");
  double v = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
  if (ec != std::errc() || end != line.data() + line.size() || line.empty()) {
    throw RespError(RespErrorKind::Protocol, "Protocol error: invalid double");
  }
  return v;
}

// The longest line (between the type byte and CRLF) a reply of this type may have; 0 for an unknown type.
std::size_t line_bound(char type) {
  switch (type) {
    case '+':
    case '-':
    case '(':
    case ',':
      return RespReader::kMaxTextLine;
    case ':':
    case '_':
    case '#':
    case '$':
    case '!':
    case '=':
    case '*':
    case '%':
    case '~':
    case '>':
    case '|':
      return RespReader::kMaxNumberLine;
    default:
      return 0;
  }
}

[[noreturn]] void refuse_line(char type) {
  // A bound of 0 means an unknown type, so a single byte after it is enough to end up here,
  // without waiting for the line's end.
  if (line_bound(type) == 0) {
    throw RespError(RespErrorKind::Protocol,
                    std::string("Protocol error: unknown reply type '") + type + "'");
  }
  throw RespError(RespErrorKind::TooLong,
                  line_bound(type) == RespReader::kMaxTextLine
                      ? std::string("Protocol error: '") + type + "' line longer than 64 KiB"
                      : std::string("Protocol error: '") + type + "' line longer than 32 bytes");
}

}  // namespace

void WireBytes::append(std::string_view bytes) {
  constexpr std::size_t kPiece = 1 << 20;
  while (!bytes.empty()) {
    // The first piece grows as a short reply needs; the next ones are made whole.
    if (pieces_.empty()) {
      pieces_.emplace_back();
    } else if (pieces_.back().size() == kPiece) {
      pieces_.emplace_back().reserve(kPiece);
    }
    std::string& last = pieces_.back();
    // Never 0, since a full last piece was replaced above, so the loop always advances. 2.5 MiB
    // appended to an empty object makes pieces of 1, 1 and 0.5 MiB.
    const std::size_t n = std::min(bytes.size(), kPiece - last.size());
    last.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    size_ += n;
  }
}

void RespReader::feed(std::span<const std::uint8_t> bytes) {
  // Used bytes are dropped only when nothing else is left or more than 64 KiB of them have
  // gathered, so that a run of short replies does not shift the buffer each time. scan_ is an
  // offset into the same buffer and must move with pos_: 70000 and 70010 become 0 and 10.
  if (pos_ > 0 && (pos_ == buf_.size() || pos_ > (1u << 16))) {
    buf_.erase(0, pos_);
    scan_ = scan_ > pos_ ? scan_ - pos_ : 0;
    pos_ = 0;
  }
  buf_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Each pass takes one value: a scalar, or just the header of an aggregate. Nothing but scan_
// changes before a value is whole, so returning none midway loses nothing.
std::optional<RespValue> RespReader::next() {
  for (;;) {
    const std::size_t eol = buf_.find("\r\n", std::max(pos_, scan_));
    if (eol == std::string::npos) {
      if (buf_.size() > pos_) {
        // The line so far, less a CR that may be its end: longer than its bound, it cannot end in time.
        const char type = buf_[pos_];
        const std::size_t line = buf_.size() - pos_ - 1 - (buf_.back() == '\r' ? 1 : 0);
        if (line > line_bound(type)) refuse_line(type);
        scan_ = buf_.size() - 1;  // a CR at the end may meet its LF in the next piece
      }
      return std::nullopt;
    }
    if (eol == pos_) throw RespError(RespErrorKind::Protocol, "Protocol error: empty line");
    const char type = buf_[pos_];
    const std::string_view line(buf_.data() + pos_ + 1, eol - pos_ - 1);
    // Checked here too, because a line that arrives together with its end never met the check
    // above.
    if (line.size() > line_bound(type)) refuse_line(type);
    std::size_t after = eol + 2;
    RespValue v;
    bool complete = true;
    switch (type) {
      case '+':
        v.kind = Kind::SimpleString;
        v.text = line;
        break;
      case '-':
        v.kind = Kind::Error;
        v.text = line;
        break;
      case ':':
        v.kind = Kind::Integer;
        v.integer = parse_integer(line);
        break;
      case '_':
        v.kind = Kind::Nil;
        break;
      case ',':
        v.kind = Kind::Double;
        v.number = parse_double(line);
        v.text = line;
        break;
      case '#':
        if (line != "t" && line != "f")
          throw RespError(RespErrorKind::Protocol, "Protocol error: invalid boolean");
        v.kind = Kind::Boolean;
        v.boolean = line == "t";
        break;
      case '(':
        v.kind = Kind::BigNumber;
        v.text = line;
        break;
      case '$':
      case '!':
      case '=': {
        const std::int64_t n = parse_integer(line);
        if (n < 0) {
          if (type != '$' || n != -1)
            throw RespError(RespErrorKind::Protocol, "Protocol error: invalid length");
          v.kind = Kind::Nil;
          break;
        }
        if (n > kMaxLength)
          throw RespError(RespErrorKind::TooLong, "Protocol error: bulk length over 512 MiB");
        // Counts the closing CRLF as well: after a header of $5, 7 more bytes are needed. pos_
        // still points at the header. The subtraction cannot wrap, as the header's own CRLF was
        // found in the buffer.
        if (buf_.size() - after < static_cast<std::size_t>(n) + 2)
          return std::nullopt;  // header read again later
        std::string_view body(buf_.data() + after, static_cast<std::size_t>(n));
        if (buf_.compare(after + n, 2, "\r\n") != 0) {
          throw RespError(RespErrorKind::Protocol, "Protocol error: bulk string not ended by CRLF");
        }
        after += static_cast<std::size_t>(n) + 2;
        if (type == '$') {
          v.kind = Kind::Bulk;
          v.text = body;
        } else if (type == '!') {
          v.kind = Kind::Error;
          v.text = body;
        } else {
          // A body of txt:hello gives the format txt and the text hello; the colon belongs to
          // neither.
          if (body.size() < 4 || body[3] != ':') {
            throw RespError(RespErrorKind::Protocol, "Protocol error: verbatim string without format");
          }
          v.kind = Kind::Verbatim;
          v.format = body.substr(0, 3);
          v.text = body.substr(4);
        }
        break;
      }
      case '*':
      case '%':
      case '~':
      case '>':
      case '|': {
        const std::int64_t n = parse_integer(line);
        if (n < 0) {
          if (type != '*' || n != -1)
            throw RespError(RespErrorKind::Protocol, "Protocol error: invalid count");
          v.kind = Kind::Nil;
          break;
        }
        // The limit on the count also keeps the doubling below from overflowing.
        if (n > kMaxLength) throw RespError(RespErrorKind::TooLong, "Protocol error: aggregate too long");
        v.kind = type == '*'   ? Kind::Array
                 : type == '%' ? Kind::Map
                 : type == '~' ? Kind::Set
                 : type == '>' ? Kind::Push
                               : Kind::Attribute;
        // A map of 2 waits for 4 values, and an attribute of 1 for 3: key, value and the data that
        // follows. Even an attribute of 0 waits for its data.
        std::int64_t items = (type == '%' || type == '|') ? 2 * n : n;
        if (type == '|') ++items;  // the value the attributes belong to
        // An empty aggregate needs no frame and is complete at once.
        if (items > 0) {
          if (stack_.size() >= kMaxDepth)
            throw RespError(RespErrorKind::TooDeep, "Protocol error: reply nested too deeply");
          // The count is only the sender's word, so at most 1024 places are set aside in advance.
          // The outermost aggregate needs none while a sink takes its elements.
          if (!sink_ || !stack_.empty())
            v.items.reserve(static_cast<std::size_t>(std::min<std::int64_t>(items, 1024)));
          stack_.push_back(Frame{std::move(v), items});
          complete = false;
        }
        break;
      }
      default:
        throw RespError(RespErrorKind::Protocol,
                        std::string("Protocol error: unknown reply type '") + type + "'");
    }
    // For an aggregate this passes the header alone; its elements follow in later passes, so the
    // pieces join up to the reply as sent. The view points into buf_ and must be copied if it is
    // to outlast the call.
    if (taken_) taken_(std::string_view(buf_).substr(pos_, after - pos_));
    pos_ = after;
    if (!complete) continue;
    // Hand the value to the aggregates it completes.
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      // Only direct elements of the outermost aggregate go to the sink; deeper ones are gathered
      // into their parent first.
      if (sink_ && stack_.size() == 1)
        sink_(std::move(v));
      else
        top.value.items.push_back(std::move(v));
      // Still short of elements, so the outer loop reads the next one. Otherwise the finished
      // aggregate becomes v and is handed to its own parent: in an array of 2 whose first element
      // is an array of 1, the inner integer closes the inner array, which leaves the outer one
      // waiting for 1.
      if (--top.remaining > 0) break;
      v = std::move(top.value);
      stack_.pop_back();
      // Items are empty here when a sink took them, and rotating needs at least one. Otherwise
      // key, value, data becomes data, key, value.
      if (v.kind == Kind::Attribute && !v.items.empty()) {
        // Read as attributes then data; kept as data then attributes.
        std::rotate(v.items.rbegin(), v.items.rbegin() + 1, v.items.rend());
      }
    }
    if (stack_.empty()) return v;
  }
}

// Adds to what out already holds, so several commands can be sent as one batch. Lengths count
// bytes, so an argument may itself contain CRLF or zero bytes.
void append_command(std::string& out, std::span<const std::string> args) {
  out += '*';
  out += std::to_string(args.size());
  out += "\r\n";
  for (const auto& a : args) {
    out += '$';
    out += std::to_string(a.size());
    out += "\r\n";
    out += a;
    out += "\r\n";
  }
}

std::string encode_command(std::initializer_list<std::string_view> args) {
  std::vector<std::string> words(args.begin(), args.end());
  std::string out;
  append_command(out, words);
  return out;
}

std::string server_error_text(const RespValue& error) {
  std::string_view text = error.text;
  const auto space = text.find(' ');
  // An error of one word has no message to set apart and comes back unchanged. Only the first
  // space is replaced, so the message keeps its own.
  if (space == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, space)) + ": " + std::string(text.substr(space + 1));
}

}  // namespace qx::kv::redis
