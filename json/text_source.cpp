/*
 * Pulls typed values, keys and whole subtrees out of JSON text that may come in pieces. The view
 * s_ holds the current text, i_ the next byte, and mark_ the start of what a refill by more() must
 * keep, so places are remembered as indices, not pointers. Readers look at the next byte, then
 * consume a value; a container is entered, stepped through item by item and left, with
 * colon_pending_ carrying the ':' from key to value. Strings come back as views of the text or of
 * scratch_. Errors are thrown with the line and column reached.
 */
#include "json/text_source.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "json/tree_source.h"
#include "support/hex.h"
#include "support/utf8.h"

namespace qx::json {

namespace {

// The least a token cut by a piece's end is joined with of the next piece.
constexpr std::size_t kJoinStep = 1024;

// Takes an int so that the -1 which ws() gives at the end of input can be passed as it is and
// counts as no digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Picks the length by range: 0xE9 is below 0x800 and becomes 0xC3 0xA9. Surrogates are not checked
// for here; parse_string() refuses or combines them first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A string as content: borrowed from the text when it had no escapes, else owned.
Content string_content(std::string_view text, bool borrowed) {
  Content out;
  if (borrowed) {
    out.kind = Content::Kind::Str;
    out.str = text;
  } else {
    out.kind = Content::Kind::String;
    out.owned = std::string(text);
  }
  return out;
}

}  // namespace

void TextSource::position(std::size_t index, std::size_t& line, std::size_t& column) const {
  std::size_t start = 0;
  bool broken = false;
  line = 1 + lines_before_;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      start = k + 1;
      broken = true;
    }
  }
  column = index - start + (broken ? 0 : column_before_);
}

// Brings in more text while keeping the bytes from mark_ on; false means there is none. It shifts
// i_ and mark_ and may point s_ at other storage, so no pointer or view into s_ may be carried
// across a call.
bool TextSource::more() {
  if (!chunks_ && rest_.empty()) return false;
  const std::size_t keep = s_.size() - std::min(mark_, s_.size());
  forget(s_.size() - keep);
  if (keep == 0) {
    // Between tokens, or a string whose read part went to scratch_: the next bytes are read where they lie.
    window_.clear();
    in_window_ = false;
    // What is left of a piece that was partly copied to window_ comes before a new piece is
    // pulled.
    if (rest_.empty()) {
      rest_ = chunks_->next();
      if (rest_.empty()) {
        chunks_ = nullptr;
        return false;
      }
    }
    s_ = std::exchange(rest_, {});
    return true;
  }
  // A token goes on past the view's end. The current piece is gone once the next is pulled: its part is
  // copied first.
  if (!in_window_) window_.assign(s_);
  in_window_ = true;
  s_ = window_;
  if (rest_.empty() && chunks_) {
    rest_ = chunks_->next();
    if (rest_.empty()) chunks_ = nullptr;
  }
  if (rest_.empty()) return false;
  // Copies a part of the piece, not all of it, so a short token stays cheap, while a long one
  // grows fast enough to need few rounds: 3 kept bytes take up to 1024 more, 3000 take up to 6000.
  const std::size_t take = std::min(rest_.size(), std::max(kJoinStep, 2 * keep));
  window_.append(rest_.substr(0, take));
  rest_.remove_prefix(take);
  s_ = window_;
  return true;
}

// Drops the first n bytes but keeps the counts position() needs: dropping "ab\ncd" adds one line
// and sets column_before_ to 2, while a drop without a newline adds n to it. n must not exceed i_,
// or the unsigned subtraction below wraps.
void TextSource::forget(std::size_t n) {
  if (n == 0) return;
  const char* p = s_.data();
  const char* const end = p + n;
  const char* last = nullptr;
  while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    last = static_cast<const char*>(hit);
    ++lines_before_;
    p = last + 1;
  }
  column_before_ = last ? static_cast<std::size_t>(end - last - 1) : column_before_ + n;
  if (in_window_) {
    window_.erase(0, n);
    s_ = window_;
  } else {
    s_.remove_prefix(n);
  }
  i_ -= n;
  mark_ -= std::min(mark_, n);
}

// Makes n bytes available at i_, refilling as often as short pieces demand; false means the text
// ends before that. mark_ must be at or before i_, since a refill drops what lies in front of it.
bool TextSource::has(std::size_t n) {
  while (s_.size() - i_ < n) {
    if (!more()) return false;
  }
  return true;
}

// A position already set is kept, so an error that passes through several readers still tells
// where it was first placed.
Error TextSource::stamp(Error e) {
  if (!e.has_position()) {
    std::size_t line, column;
    position(i_, line, column);
    e.set_position(line, column);
  }
  return e;
}

// Places an error that concerns a container as a whole. If the closing bracket comes next it is
// consumed first, so an error raised after the last member of {"a":1} is put at column 7, the '}'
// itself.
Error TextSource::fail_in(Shape container, Error e) {
  if (e.has_position()) return e;
  char close = container == Shape::Object ? '}' : ']';
  colon_pending_ = false;
  if (ws() == close) ++i_;
  return stamp(std::move(e));
}

// With at_peek the position takes in the byte at i_, which was looked at but not consumed;
// otherwise it ends with the last consumed byte. The min stops it from counting a byte past the
// end of the view. Does not return.
void TextSource::syntax(std::string_view message, bool at_peek) {
  Error e = Error::syntax(message);
  std::size_t line, column;
  position(at_peek ? std::min(i_ + 1, s_.size()) : i_, line, column);
  e.set_position(line, column);
  throw e;
}

// Leaves mark_ on the byte it stops at, so a refill can drop the blanks but keeps the token that
// starts there. That byte is returned unconsumed, or -1 at the end of input; the unsigned cast
// keeps a byte 0xFF from looking like -1.
int TextSource::ws_rest() {
  do {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        mark_ = i_;
        return static_cast<unsigned char>(c);
      }
      ++i_;
    }
    mark_ = i_;
  } while (more());
  return -1;
}

// Consumes the ':' that parse_key() left unread, and the blanks around it. The flag is cleared
// first, so a second look at the same value does not ask for another colon.
int TextSource::value_start_after_colon() {
  colon_pending_ = false;
  int c = ws();
  if (c == ':') {
    ++i_;
  } else if (c < 0) {
    syntax("EOF while parsing an object");
  } else {
    syntax("expected `:`");
  }
  return ws();
}

// depth_ holds the levels still allowed, and leaving a container gives its level back.
// parse_content_at() recurses once per container, so this bounds its use of the stack too.
void TextSource::descend() {
  if (depth_ == 0) syntax("recursion limit exceeded");
  --depth_;
}

void TextSource::finish() {
  if (ws() >= 0) syntax("trailing characters");
}

// The caller has seen the first letter but not consumed it, so rest is the word without it: "ull"
// for null. A wrong byte is consumed before the error is raised, which puts the column on that
// byte.
void TextSource::expect_ident(std::string_view rest) {
  ++i_;
  for (char want : rest) {
    if (!has(1)) syntax("EOF while parsing a value", false);
    if (s_[i_] != want) {
      ++i_;
      syntax("expected ident", false);
    }
    ++i_;
  }
}

// Moves the run from mark_ to i_ out of the view, so that a refill need not keep it. The first
// call for a string also clears what an earlier one left in scratch_ and turns borrowed off.
void TextSource::spill(bool& borrowed) {
  if (borrowed) {
    scratch_.clear();
    borrowed = false;
  }
  const std::string_view run = s_.substr(mark_, i_ - mark_);
  mark_ = i_;
  if (parts_ && run.size() >= kPartAt) {
    // A long run goes on where it lies, after what waits before it.
    if (!scratch_.empty()) {
      parts_->part(scratch_);
      scratch_.clear();
    }
    parted_ = true;
    parts_->part(run);
    return;
  }
  scratch_.append(run);
  pass_on();
}

// Hands the decoded text over once it has reached kPartAt bytes, so that scratch_ does not grow
// with the length of the string. Without a receiver in parts_ the text simply gathers in scratch_.
void TextSource::pass_on() {
  if (!parts_ || scratch_.size() < kPartAt) return;
  parted_ = true;
  parts_->part(scratch_);
  scratch_.clear();
}

// Expects the opening quote at i_. A string that needed no spill is returned as a view of the
// text, with borrowed true; otherwise the view is of scratch_, which a later string overwrites. If
// text was handed to parts_, the remainder follows it and the view is empty, so callers must test
// parted_ to tell this from an empty string.
std::string_view TextSource::parse_string(bool& borrowed) {
  ++i_;  // opening quote
  mark_ = i_;
  borrowed = true;
  parted_ = false;
  for (;;) {
    i_ = plain_run_end(s_, i_);
    if (i_ >= s_.size()) {
      // The string goes on in the next piece: what was read of it waits in scratch_, not in the window.
      spill(borrowed);
      if (more()) continue;
      syntax("EOF while parsing a string", false);
    }
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      std::string_view run = s_.substr(mark_, i_ - mark_);
      ++i_;
      if (borrowed) return run;
      if (parted_) {
        if (!scratch_.empty()) parts_->part(scratch_);
        scratch_.clear();
        if (!run.empty()) parts_->part(run);
        return {};
      }
      scratch_.append(run);
      return scratch_;
    }
    if (c >= 0x80) {
      if (s_.size() - i_ < 4 && (chunks_ || !rest_.empty())) {
        // The spill moves mark_ to the first byte of the sequence, so the refill keeps just the
        // cut bytes. The result of has(4) is not needed: near the end of the text fewer than 4
        // bytes may be all there are, and the check below judges those.
        spill(borrowed);
        has(4);  // a sequence cut by the end of a piece is judged whole
      }
      std::size_t n = utf8_sequence_length(s_, i_);
      if (n == 0) {
        ++i_;
        syntax("invalid unicode code point", false);
      }
      i_ += n;
      continue;
    }
    if (c < 0x20) {
      ++i_;
      syntax("control character (\\u0000-\\u001F) found while parsing a string", false);
    }
    // An escape: from here on the text is decoded into the scratch buffer.
    spill(borrowed);
    // mark_ passes the backslash, and after the switch the whole escape, so that the raw spelling
    // is not copied along with the next run.
    mark_ = ++i_;
    if (!has(1)) syntax("EOF while parsing a string", false);
    char e = s_[i_++];
    switch (e) {
      case '"':
        scratch_ += '"';
        break;
      case '\\':
        scratch_ += '\\';
        break;
      case '/':
        scratch_ += '/';
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        auto hex4 = [&]() -> char32_t {
          char32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (!has(1)) syntax("EOF while parsing a string", false);
            int h = hex_digit_value(s_[i_++]);
            if (h < 0) syntax("invalid escape", false);
            v = (v << 4) | static_cast<char32_t>(h);
          }
          return v;
        };
        char32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) syntax("lone leading surrogate in hex escape", false);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (!has(2) || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
            syntax("unexpected end of hex escape", false);
          }
          i_ += 2;
          char32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) syntax("lone leading surrogate in hex escape", false);
          // Each half carries 10 bits: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200
          // = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        syntax("invalid escape", false);
    }
    mark_ = i_;
    pass_on();
  }
}

// Validates the grammar of a number at i_ and moves past it.
void TextSource::scan_number() {
  if (s_[i_] == '-') ++i_;
  if (!has(1)) syntax("EOF while parsing a value", false);
  // A leading zero stands alone: 0 and 0.5 pass, 01 does not. After a digit, has(1) being false
  // just means that the number ends with the text.
  if (s_[i_] == '0') {
    ++i_;
    if (has(1) && is_digit(s_[i_])) syntax("invalid number");
  } else if (is_digit(s_[i_])) {
    while (has(1) && is_digit(s_[i_])) ++i_;
  } else {
    syntax("invalid number");
  }
  // A '.' or an exponent, once begun, needs at least one digit, so "1." and "1e+" are errors.
  if (has(1) && s_[i_] == '.') {
    ++i_;
    if (!has(1)) syntax("EOF while parsing a value", false);
    if (!is_digit(s_[i_])) syntax("invalid number");
    while (has(1) && is_digit(s_[i_])) ++i_;
  }
  if (has(1) && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (has(1) && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!has(1)) syntax("EOF while parsing a value", false);
    if (!is_digit(s_[i_])) syntax("invalid number");
    while (has(1) && is_digit(s_[i_])) ++i_;
  }
}

Number TextSource::parse_number() {
  // One pass over a token that lies whole in the view: the usual integers and short decimals. Anything else
  // (a token that may go on in the next piece, more than 19 digits, a long exponent, a malformed token) is
  // read again from its start by parse_number_scanned, which also gives the errors.
  mark_ = i_;
  const char* const end = s_.data() + s_.size();
  const char* p = s_.data() + i_;
  const bool neg = *p == '-';
  if (neg) ++p;
  const char* const digits = p;
  std::uint64_t v = 0;
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    // This may wrap on a long token, but such a value is thrown away below. 19 digits reach at
    // most 10^19 - 1, which is less than 2^64.
    v = v * 10 + d;
  }
  std::size_t significant = static_cast<std::size_t>(p - digits);
  const bool may_go_on = chunks_ || !rest_.empty();
  if (significant == 0 || significant > 19 || (significant > 1 && *digits == '0') || (p == end && may_go_on))
    return parse_number_scanned();
  Number n;
  if (p == end || (*p != '.' && *p != 'e' && *p != 'E')) {
    // Minus zero has to become a float to keep its sign, and no int64 holds a value below -2^63.
    if (neg && (v == 0 || v > (std::uint64_t{1} << 63))) return parse_number_scanned();
    i_ = static_cast<std::size_t>(p - s_.data());
    if (neg) {
      n.kind = Number::Kind::Signed;
      // Negating in unsigned arithmetic turns 2^63 into the lowest int64 without signed overflow.
      n.i = static_cast<std::int64_t>(0 - v);
    } else {
      n.u = v;
    }
    return n;
  }
  // Fraction digits join v and exp10 makes up for them: -12.50e1 gives v = 1250 and exp10 = -2 + 1
  // = -1, so the result is -(1250 / 10) = -125.
  int exp10 = 0;
  if (*p == '.') {
    const char* const fraction = ++p;
    for (; p < end; ++p) {
      const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (d > 9) break;
      v = v * 10 + d;
      --exp10;
    }
    significant += static_cast<std::size_t>(p - fraction);
    if (p == fraction || significant > 19) return parse_number_scanned();
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool down = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* const exponent = p;
    int e = 0;
    // Four digits at most keep e far from overflow; a fifth digit sends the token to the other
    // path.
    for (; p < end && p - exponent < 4; ++p) {
      const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (d > 9) break;
      e = e * 10 + static_cast<int>(d);
    }
    if (p == exponent || (p < end && is_digit(*p))) return parse_number_scanned();
    exp10 += down ? -e : e;
  }
  // A mantissa of at most 53 bits times an exact power of ten is one correctly rounded operation, as
  // from_chars would give; the rest goes to from_chars.
  static constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if ((p == end && may_go_on) || v > (std::uint64_t{1} << 53) || exp10 < -22 || exp10 > 22)
    return parse_number_scanned();
  i_ = static_cast<std::size_t>(p - s_.data());
  double f = static_cast<double>(v);
  // A negative exponent divides, because 10^-n has no exact double while the powers in the table
  // do.
  f = exp10 < 0 ? f / kExactTens[-exp10] : f * kExactTens[exp10];
  n.kind = Number::Kind::Float;
  n.f = neg ? -f : f;
  return n;
}

// If the value is not a string it stays unread, so the caller can still take it in another way.
std::optional<TextSource::DecimalString> TextSource::take_decimal_string() {
  if (value_start() != '"') return std::nullopt;
  DecimalString out;
  if (!decimal_string_at(out)) return std::nullopt;
  return out;
}

Number TextSource::parse_number_scanned() {
  mark_ = i_;
  scan_number();
  // Cut out only after the scan, which may have refilled and moved s_; mark_ has followed the
  // start of the token.
  std::string_view tok = s_.substr(mark_, i_ - mark_);
  Number n;
  bool neg = tok.front() == '-';
  std::string_view digits = neg ? tok.substr(1) : tok;
  // The token is scanned already: only digits here make it an integer. Up to 19 digits fit 64 bits, so the
  // value is made in the same pass; a longer one goes to from_chars.
  bool integral = true;
  std::uint64_t v = 0;
  for (const char c : digits) {
    const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
    if (d > 9) {
      integral = false;
      break;
    }
    v = v * 10 + d;
  }
  if (integral) {
    std::from_chars_result r{digits.data() + digits.size(), std::errc()};
    // Twenty digits may or may not fit: 18446744073709551615 does, one more does not and becomes a
    // float below. Shorter tokens keep the success preset in r.
    if (digits.size() > 19) r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc()) {
      if (!neg) {
        n.kind = Number::Kind::Unsigned;
        n.u = v;
        return n;
      }
      if (v == 0) {  // minus zero is a float
        n.kind = Number::Kind::Float;
        n.f = -0.0;
        return n;
      }
      // A magnitude of exactly 2^63 still fits; a larger one falls through to the float.
      if (v <= (std::uint64_t{1} << 63)) {
        n.kind = Number::Kind::Signed;
        n.i = static_cast<std::int64_t>(0 - v);
        return n;
      }
    }
  }
  // Fractions, exponents and integers beyond 64 bits are floats.
  n.kind = Number::Kind::Float;
  auto r = std::from_chars(tok.data(), tok.data() + tok.size(), n.f);
  // from_chars reports too large and too small with the same code and leaves n.f unchanged. The
  // sign of the exponent tells them apart: 1e400 is an error, 1e-400 becomes zero with the sign of
  // the token.
  if (r.ec == std::errc::result_out_of_range) {
    auto e = tok.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < tok.size() && tok[e + 1] == '-';
    if (!tiny) syntax("number out of range", false);
    n.f = neg ? -0.0 : 0.0;
  }
  return n;
}

// Judges by the first byte alone and does not consume it, so a misspelt word beginning with t
// still counts as Bool and fails when it is read.
Shape TextSource::peek() {
  int c = value_start();
  switch (c) {
    case '{':
      return Shape::Object;
    case '[':
      return Shape::Array;
    case '"':
      return Shape::String;
    case 't':
    case 'f':
      return Shape::Bool;
    case 'n':
      return Shape::Null;
    case -1:
      syntax("EOF while parsing a value");
    default:
      if (c == '-' || is_digit(c)) return Shape::Number;
      syntax("expected value");
  }
}

// Reads the value found in order to describe it, then throws. A scalar is consumed, so the
// position is just behind it; an array or object is left at its opening bracket. A malformed
// scalar gives its own syntax error instead.
void TextSource::invalid_type(std::string_view expected) {
  int c = value_start();
  std::string what;
  switch (c) {
    case 'n':
      expect_ident("ull");
      what = describe_null();
      break;
    case 't':
      expect_ident("rue");
      what = describe_bool(true);
      break;
    case 'f':
      expect_ident("alse");
      what = describe_bool(false);
      break;
    case '"': {
      bool borrowed;
      what = describe_string(parse_string(borrowed));
      break;
    }
    case '[':
      what = describe_sequence();
      break;
    case '{':
      what = describe_map();
      break;
    case -1:
      syntax("EOF while parsing a value");
    default:
      if (c == '-' || is_digit(c)) {
        what = parse_number().describe();
        break;
      }
      syntax("expected value");
  }
  throw stamp(Error::invalid_type(what, expected));
}

// False leaves the value unread, so this can be tried before another take.
bool TextSource::take_null() {
  if (value_start() != 'n') return false;
  expect_ident("ull");
  return true;
}

bool TextSource::take_bool(std::string_view expected) {
  int c = value_start();
  if (c == 't') {
    expect_ident("rue");
    return true;
  }
  if (c == 'f') {
    expect_ident("alse");
    return false;
  }
  invalid_type(expected);
}

std::string TextSource::take_string(std::string_view expected) {
  return std::string(take_string_view(expected));
}

// The view lies in the text or in scratch_, so use it before reading another string or anything
// that may pull the next piece.
std::string_view TextSource::take_string_view(std::string_view expected) {
  if (value_start() != '"') invalid_type(expected);
  bool borrowed;
  return parse_string(borrowed);
}

// Gives the whole string if nothing was handed over, or nullopt once parts has received all of it
// in order.
std::optional<std::string_view> TextSource::take_string_or_parts(std::string_view expected,
                                                                 StringParts& parts) {
  if (value_start() != '"') invalid_type(expected);
  // A destructor clears parts_ when parse_string() throws as well; otherwise a later string would
  // go to a receiver that may be gone.
  struct Unset {
    TextSource& s;
    ~Unset() { s.parts_ = nullptr; }
  } unset{*this};
  parts_ = &parts;
  bool borrowed;
  const std::string_view whole = parse_string(borrowed);
  if (parted_) return std::nullopt;
  return whole;
}

// For a source other than text the result points into keep, so keep must outlive it; for text keep
// is left untouched.
std::string_view take_string_view(Source& s, std::string_view expected, std::string& keep) {
  // Text is the one form TextSource reads.
  if (s.form() == Form::Text) return static_cast<TextSource&>(s).take_string_view(expected);
  keep = s.take_string(expected);
  return keep;
}

Number TextSource::take_number(std::string_view expected) {
  int c = value_start();
  if (c != '-' && !is_digit(c)) invalid_type(expected);
  return parse_number();
}

// The byte it consumes is not checked, so the caller must have seen the opening bracket. descend()
// runs before that step, which places a depth error at the bracket.
void TextSource::enter() {
  value_start();
  descend();
  ++i_;
}

void TextSource::enter_object() {
  enter();
}

// The ':' stays unread until the value is asked for, and that is when a missing one is reported.
void TextSource::parse_key(std::string_view& key, bool& borrowed) {
  key = parse_string(borrowed);
  colon_pending_ = true;
}

// Moves past the separator before a member or element: the byte that starts it, or `close` when the
// container ends there (left unconsumed for leave_*).
int TextSource::next_item(bool first, char close) {
  int c = ws();
  if (c == close) return c;
  bool object = close == '}';
  if (c == ',' && !first) {
    ++i_;
    c = ws();
    if (c == close) syntax("trailing comma");
  } else if (c < 0) {
    syntax(object ? "EOF while parsing an object" : "EOF while parsing a list");
  } else if (!first) {
    syntax(object ? "expected `,` or `}`" : "expected `,` or `]`");
  }
  if (c < 0) syntax("EOF while parsing a value");
  return c;
}

// first tells whether a ',' is due, so it must be true just for the first call after entering.
// False means the '}' comes next and is left for leave_object().
bool TextSource::next_key(bool first, std::string_view& key) {
  colon_pending_ = false;
  int c = next_item(first, '}');
  if (c == '}') return false;
  if (c != '"') syntax("key must be a string");
  parse_key(key, key_borrowed_);
  if (streamed_) {
    // The caller may still hold the key after reading its value, which can pull the next piece: each
    // open object keeps its key.
    const auto level = static_cast<std::size_t>(kDepthLimit - depth_);
    if (keys_.size() <= level) keys_.resize(level + 1);
    keys_[level].assign(key);
    key = keys_[level];
    key_borrowed_ = false;
  }
  return true;
}

// True if no byte of the key has to be escaped in JSON. Such a key can be compared directly with
// the raw text, as next_key_read() does with expected.
bool TextSource::plain_key(std::string_view key) {
  for (const char c : key) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Like next_key(), but tries a guess first: if the raw bytes equal expected, no string is parsed.
// A key spelt with escapes misses the guess, so matched being false does not prove that the key
// differs. The key is not copied to keys_ here; use it before reading the value.
bool TextSource::next_key_read(bool first, std::string_view& key, std::string_view expected, bool& matched) {
  colon_pending_ = false;
  matched = false;
  int c;
  // Compact text: the '"' of the key right after the '{' or the ','.
  if (i_ < s_.size() && s_[i_] == '}') {
    mark_ = i_;
    return false;
  }
  if (i_ + 1 < s_.size() && s_[i_ + (first ? 0 : 1)] == '"' && (first || s_[i_] == ',')) {
    i_ += first ? 0 : 1;
    mark_ = i_;
    c = '"';
  } else {
    c = next_item(first, '}');
    if (c == '}') return false;
    if (c != '"') syntax("key must be a string");
  }
  // Testing the closing quote at its exact place stops "names" from matching the guess "name",
  // which needs 4 + 2 = 6 bytes in view. An empty expected means there is no guess.
  const std::size_t n = expected.size();
  if (n != 0 && s_.size() - i_ >= n + 2 && s_[i_ + 1 + n] == '"' &&
      same_key({s_.data() + i_ + 1, n}, expected)) {
    i_ += n + 2;
    colon_pending_ = true;
    key = expected;
    matched = true;
    return true;
  }
  parse_key(key, key_borrowed_);
  return true;
}

void TextSource::leave_object() {
  colon_pending_ = false;
  ws();
  ++i_;  // next_key stopped at the '}'
  ++depth_;
}

void TextSource::enter_array() {
  enter();
}

// A reader that wants a fixed number of elements may stop early, so the ']' is checked here: [1,2]
// left after the 1 fails with trailing characters, [1,] with a trailing comma.
void TextSource::leave_array(std::size_t) {
  int c = ws();
  if (c == ']') {
    ++i_;
    ++depth_;
    return;
  }
  if (c == ',') {
    ++i_;
    if (ws() == ']') syntax("trailing comma");
    syntax("trailing characters");
  }
  if (c < 0) syntax("EOF while parsing a list");
  syntax("trailing characters");
}

// Iterative, with an explicit stack of open brackets: skipped values have no depth limit.
void TextSource::skip() {
  int c = value_start();
  // An earlier skip that threw may have left brackets behind.
  skip_stack_.clear();
  for (;;) {
    switch (c) {
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        ++i_;
        c = ws();
        if (c == close) {
          ++i_;
          break;
        }
        if (close == '}' && c != '"') syntax(c < 0 ? "EOF while parsing an object" : "key must be a string");
        // The stack holds the bracket each open container waits for: {"a":[1]} pushes '}' and then
        // ']', and the value is over when both are popped.
        skip_stack_.push_back(close);
        if (close == '}') {
          std::string_view key;
          parse_key(key, key_borrowed_);
          c = value_start();
        }
        continue;
      }
      case '"': {
        bool borrowed;
        parse_string(borrowed);
        break;
      }
      case 'n':
        expect_ident("ull");
        break;
      case 't':
        expect_ident("rue");
        break;
      case 'f':
        expect_ident("alse");
        break;
      case -1:
        syntax("EOF while parsing a value");
      default:
        if (c == '-' || is_digit(c)) {
          // The grammar is checked but no value is made, so 1e400 can be skipped although
          // parse_number() refuses it.
          scan_number();
          break;
        }
        syntax("expected value");
    }
    // A value ended: close finished containers, or move to the next element or member.
    for (;;) {
      if (skip_stack_.empty()) return;
      char top = skip_stack_.back();
      c = ws();
      if (c == ',') {
        ++i_;
        c = ws();
        if (c == top) syntax("trailing comma");
        if (top == '}') {
          if (c != '"') syntax(c < 0 ? "EOF while parsing a value" : "key must be a string");
          std::string_view key;
          parse_key(key, key_borrowed_);
          c = value_start();
        }
        // Back to the outer loop, with c the first byte of the next value.
        break;
      }
      if (c == top) {
        ++i_;
        skip_stack_.pop_back();
        continue;
      }
      if (c < 0) syntax(top == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
      skip_stack_.clear();
      syntax(top == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

Content TextSource::parse_content() {
  return parse_content_at(value_start());
}

// c must be the unconsumed byte at i_. Members are stored flat as key, value, key, value in the
// order of the text, and repeated keys are kept.
Content TextSource::parse_content_at(int c) {
  Content out;
  switch (c) {
    case '{': {
      descend();
      ++i_;
      out.kind = Content::Kind::Map;
      std::string_view key;
      bool first = true;
      while (next_key(first, key)) {
        first = false;
        // next_key() turns key_borrowed_ off for streamed text, so those keys are copied.
        out.items.push_back(string_content(key, key_borrowed_));
        out.items.push_back(parse_content_at(value_start()));
      }
      leave_object();
      return out;
    }
    case '[': {
      descend();
      ++i_;
      out.kind = Content::Kind::Seq;
      bool first = true;
      while (next_element(first)) {
        first = false;
        out.items.push_back(parse_content_at(ws()));
      }
      ++i_;
      ++depth_;
      return out;
    }
    case '"': {
      bool borrowed;
      std::string_view v = parse_string(borrowed);
      // A view into a piece would not outlast it, so strings from streamed text are owned.
      return string_content(v, borrowed && !streamed_);
    }
    case 'n':
      expect_ident("ull");
      return out;
    case 't':
      expect_ident("rue");
      out.kind = Content::Kind::Bool;
      out.b = true;
      return out;
    case 'f':
      expect_ident("alse");
      out.kind = Content::Kind::Bool;
      return out;
    case -1:
      syntax("EOF while parsing a value");
    default:
      break;
  }
  if (c != '-' && !is_digit(c)) syntax("expected value");
  Number n = parse_number();
  switch (n.kind) {
    case Number::Kind::Unsigned:
      out.kind = Content::Kind::U64;
      out.u = n.u;
      break;
    case Number::Kind::Signed:
      out.kind = Content::Kind::I64;
      out.i = n.i;
      break;
    case Number::Kind::Float:
      out.kind = Content::Kind::F64;
      out.f = n.f;
      break;
  }
  return out;
}

// Reads the next value completely, which moves this source past it. The result owns the tree, but
// strings borrowed from unstreamed text still need that text to stay alive.
std::unique_ptr<Source> TextSource::buffer() {
  return std::make_unique<TreeSource>(Form::Buffered, std::make_unique<Content>(parse_content()));
}

// Accepts "A" or {"A":null}; an object must have that one member and nothing more. The name is
// looked up before the value is read, so an unknown name is reported at the name.
int TextSource::take_tag(const VariantNames& names) {
  int c = value_start();
  if (c == '"') {
    bool borrowed;
    std::string_view name = parse_string(borrowed);
    return variant_named(names, name);
  }
  if (c != '{') {
    if (c < 0) syntax("EOF while parsing a value");
    syntax("expected value");
  }
  descend();
  ++i_;
  if (ws() != '"') invalid_type("variant identifier");
  bool borrowed;
  std::string_view name = parse_string(borrowed);
  int variant = variant_named(names, name);
  // Makes take_null() step over the ':' first.
  colon_pending_ = true;
  if (!take_null()) invalid_type("unit");
  c = ws();
  if (c == '}') {
    ++i_;
    ++depth_;
    return variant;
  }
  if (c < 0) syntax("EOF while parsing an object", false);
  syntax("expected value", false);
}

int TextSource::take_identifier(const VariantNames& names) {
  if (value_start() != '"') invalid_type("variant identifier");
  bool borrowed;
  return variant_named(names, parse_string(borrowed));
}

// Callers have just read the name, so an error from the lookup that has no position yet is placed
// right behind it.
int TextSource::variant_named(const VariantNames& names, std::string_view name) {
  try {
    return names.by_name(name);
  } catch (Error& e) {
    throw stamp(std::move(e));
  }
}

}  // namespace qx::json
