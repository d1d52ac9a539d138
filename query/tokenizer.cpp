#include "query/tokenizer.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>

#include "query/error.h"

namespace qx::query {
namespace {

constexpr bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool hex_digit(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool high(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}
bool lower_is(char c, char lower) {
  return c == lower || c == lower - 'a' + 'A';
}

// Longest first, so that the first match is the longest operator.
constexpr std::string_view kOperators[] = {
    "->>", "#>>", "<=>", "!~~*", "~~*", "!~~", "!~*", "->", "#>", "#-", "@>", "<@",
    "<>",  "<=",  ">=",  "!=",   "==",  "||",  "::",  ":=", "=>", "<<", ">>", "&&",
    "**",  "~~",  "!~",  "~*",   "?|",  "?&",  "@@",  "|/", "!!", "^@",
};

enum Failure { kString, kName, kComment, kDollar };

static_assert(std::endian::native == std::endian::little, "the eight-byte scans read bytes little-end first");

// ASCII bytes that continue an unquoted word.
constexpr auto kWordByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 128; ++c)
    table[c] = ascii_letter(static_cast<char>(c)) || digit(static_cast<char>(c)) || c == '_' || c == '$';
  return table;
}();

}  // namespace

namespace {

// The first byte at or after i that closes a quote (or, with backslash, is a backslash) or breaks a line, or
// size. Sixteen bytes at a time where the processor has SSE2 (every x86-64 one), else eight by bit tricks.
template <bool backslash>
std::size_t find_stop(const char* data, std::size_t i, std::size_t size, char close) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8(close), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if constexpr (backslash) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    if (const int mask = _mm_movemask_epi8(hit))
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const auto has = [](std::uint64_t word, std::uint64_t pattern) {
    const std::uint64_t x = word ^ pattern;
    return (x - kOnes) & ~x & kHighs;  // the lowest flagged byte is a true match; later flags may be false
  };
  const std::uint64_t quotes = kOnes * static_cast<unsigned char>(close);
  for (std::uint64_t word; i + 8 <= size; i += 8) {
    std::memcpy(&word, data + i, 8);
    std::uint64_t found = has(word, quotes) | has(word, kOnes * '\n') | has(word, kOnes * '\r');
    if constexpr (backslash) found |= has(word, kOnes * '\\');
    if (found)
      return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;  // bytes load little-end first
  }
  while (i < size && data[i] != close && !(backslash && data[i] == '\\') && data[i] != '\n' &&
         data[i] != '\r')
    ++i;
  return i;
}

// Bytes after which a token always starts: blanks, line breaks, commas and brackets are tokens by themselves.
constexpr auto kTokenEnd = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\r', ',', '(', ')'}) table[c] = true;
  return table;
}();

// Bytes that may start a string, quoted name, comment or dollar quote in some dialect, ";" and line breaks.
constexpr auto kSpecial = [] {
  std::array<bool, 256> table{};
  for (char c : {';', '\'', '"', '`', '[', '-', '/', '#', '$', '\n', '\r'})
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The first special byte at or after i, or size; now and then a byte that is not special, which callers take
// as a token start like any other. Pairs of specials one bit apart share a compare.
[[gnu::always_inline]] inline std::size_t find_special(const char* data, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const auto eq_or = [&](__m128i v, char bits, char c) {
    return eq(_mm_or_si128(v, _mm_set1_epi8(bits)), c);
  };
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i quotes = _mm_or_si128(eq_or(v, 1, '#'), eq_or(v, 3, '\''));      // " # $ % & '
    const __m128i comments = _mm_or_si128(eq_or(v, 2, '/'), eq_or(v, 0x60, '{'));  // - / ; [ { ESC
    const __m128i rest = _mm_or_si128(eq(v, '`'), _mm_or_si128(eq(v, '\n'), eq(v, '\r')));
    if (const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quotes, comments), rest)))
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  while (i < size && !kSpecial[static_cast<unsigned char>(data[i])]) ++i;
  return i;
}

}  // namespace

std::uint64_t characters(const char* bytes, std::size_t n) {
  // Eight bytes at a time: a continuation byte has its top bit set and the next bit clear.
  std::uint64_t continuation = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // As signed bytes, continuation bytes (0x80 to 0xBF) are those below -64; each lane counts its own, and the
  // lanes are summed before any can pass 255 (254 rounds and a tail).
  const __m128i limit = _mm_set1_epi8(-64);
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < 254 && i + 16 <= n; ++round, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, limit));
    }
    if (i + 16 > n && i < n) {
      // The last few bytes: the sixteen that end the span, with the lanes already counted masked off.
      alignas(16) static constexpr unsigned char kTail[32] = {
          0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + n - 16));
      const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + (n - i)));
      lanes = _mm_sub_epi8(lanes, _mm_and_si128(_mm_cmplt_epi8(v, limit), fresh));
      i = n;
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    continuation += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                    static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // Summing the marked bits byte-wise by one multiplication; a popcount would be a library call here.
    continuation += (((word & ~(word << 1) & 0x8080808080808080ull) >> 7) * 0x0101010101010101ull) >> 56;
  }
  for (; i < n; ++i) continuation += (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
  return n - continuation;
}

std::size_t unicode_space_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  if (ascii_space(s[0])) return 1;
  switch (b(0)) {
    case 0xC2:
      return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
    case 0xE1:
      return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:
      if (b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
      return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
    case 0xE3:
      return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

bool Tokenizer::unicode_space() const {
  return unicode_space_length(text_.substr(pos_, 3)) != 0;
}

void Tokenizer::fail(int what) {
  static constexpr const char* kWhat[] = {"Unterminated string literal", "Unterminated quoted identifier",
                                          "Unterminated multi-line comment",
                                          "Unterminated dollar-quoted string"};
  static constexpr QueryError::Kind kKind[] = {
      QueryError::Kind::UnterminatedString, QueryError::Kind::UnterminatedQuotedName,
      QueryError::Kind::UnterminatedComment, QueryError::Kind::UnterminatedString};
  const Location start = locate(start_mark());
  throw QueryError(kKind[what], std::string(kWhat[what]) + " at Line: " + std::to_string(start.line) +
                                    ", Column: " + std::to_string(start.column));
}

void Tokenizer::scan_line_comment() {
  while (!at_end() && peek() != '\n' && peek() != '\r') advance();
}

void Tokenizer::scan_block_comment() {
  advance_ascii(2);
  int depth = 1;
  while (!at_end()) {
    const char c = peek();
    if (c == '*' && peek(1) == '/') {
      advance_ascii(2);
      if (--depth == 0) return;
    } else if (c == '/' && peek(1) == '*' && rules_.nested_block_comments) {
      advance_ascii(2);
      ++depth;
    } else {
      advance();
    }
  }
  if (!lenient_) fail(kComment);
}

void Tokenizer::scan_quoted(char close, bool backslash, bool is_name) {
  // The hot loop of a dump: bytes are compared in place, and only line breaks need noting.
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t i = pos_ + 1;  // past the opening quote
  while (i < size) {
    i = backslash ? find_stop<true>(data, i, size, close) : find_stop<false>(data, i, size, close);
    if (i >= size) break;
    const char c = data[i];
    if (c == close) {
      if (i + 1 < size && data[i + 1] == close) {
        i += 2;
        continue;
      }
      pos_ = i + 1;
      return;
    }
    if (c == '\\' && backslash && i + 1 < size) ++i;
    if (data[i] == '\n' || data[i] == '\r') note_break(i);
    ++i;
  }
  pos_ = size;
  if (!lenient_) fail(is_name ? kName : kString);
}

void Tokenizer::scan_triple(char quote, bool backslash) {
  advance_ascii(3);
  while (!at_end()) {
    const char c = peek();
    if (c == quote && peek(1) == quote && peek(2) == quote) {
      advance_ascii(3);
      return;
    }
    if (c == '\\' && backslash) {
      advance_ascii(1);
      if (!at_end()) advance();
    } else {
      advance();
    }
  }
  if (!lenient_) fail(kString);
}

bool Tokenizer::try_dollar_quote() {
  std::size_t end = pos_ + 1;
  while (end < text_.size() &&
         (ascii_letter(text_[end]) || digit(text_[end]) || text_[end] == '_' || high(text_[end])))
    ++end;
  if (end >= text_.size() || text_[end] != '$' || (end > pos_ + 1 && digit(text_[pos_ + 1]))) return false;
  const std::string_view tag = text_.substr(pos_, end - pos_ + 1);
  const std::size_t close = text_.find(tag, end + 1);
  const std::size_t stop = close == std::string_view::npos ? text_.size() : close + tag.size();
  if (close == std::string_view::npos && !lenient_) fail(kDollar);
  while (pos_ < stop) advance();
  return true;
}

void Tokenizer::scan_number() {
  if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X') && hex_digit(peek(2))) {
    advance_ascii(2);
    while (hex_digit(peek())) advance_ascii(1);
    return;
  }
  while (digit(peek())) advance_ascii(1);
  if (peek() == '.' && peek(1) != '.') {
    advance_ascii(1);
    while (digit(peek())) advance_ascii(1);
  }
  if ((peek() == 'e' || peek() == 'E') &&
      (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
    advance_ascii(2);
    while (digit(peek())) advance_ascii(1);
  }
}

void Tokenizer::scan_word() {
  // A local index: a store to pos_ may alias the text's bytes, and would be redone on every byte.
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t i = pos_ + 1;
  while (i < size) {
    const char c = data[i];
    if (!kWordByte[static_cast<unsigned char>(c)] &&
        !(high(c) && (rules_.high_byte_names || unicode_space_length(text_.substr(i, 3)) == 0)))
      break;
    ++i;
  }
  pos_ = i;
}

void Tokenizer::scan_operator() {
  for (std::string_view op : kOperators) {
    if (starts_with(op)) {
      advance_ascii(op.size());
      return;
    }
  }
  advance();
}

// Recognises the letters before a quote that make a string (or, for U&"…", a name) of another form.
bool Tokenizer::string_prefix(std::size_t& prefix, bool& backslash, bool& triple, char& quote,
                              bool& is_name) const {
  const char a = peek(), b = peek(1);
  const bool pair_rb = (lower_is(a, 'r') && lower_is(b, 'b')) || (lower_is(a, 'b') && lower_is(b, 'r'));
  if (rules_.bytes_raw_prefixes && pair_rb) {
    prefix = 2;
  } else if (rules_.unicode_strings && lower_is(a, 'u') && b == '&') {
    prefix = 2;
  } else if (lower_is(a, 'n') || lower_is(a, 'x') || lower_is(a, 'b') ||
             (lower_is(a, 'e') && rules_.escape_strings) ||
             (lower_is(a, 'r') && (rules_.bytes_raw_prefixes || rules_.raw_prefix))) {
    prefix = 1;
  } else {
    return false;
  }
  quote = peek(prefix);
  const bool unicode = prefix == 2 && b == '&';
  const bool bigquery = rules_.bytes_raw_prefixes;
  if (quote == '"') {
    // Only some forms take a double quote: BigQuery's r/b strings, Databricks' r strings and U&"name".
    if (!(unicode || (bigquery && !lower_is(a, 'n') && !lower_is(a, 'x') && !lower_is(a, 'e')) ||
          (rules_.raw_prefix && lower_is(a, 'r'))))
      return false;
  } else if (quote != '\'') {
    return false;
  }
  is_name = unicode && quote == '"';
  triple = bigquery && peek(prefix + 1) == quote && peek(prefix + 2) == quote;
  if (lower_is(a, 'e') && prefix == 1)
    backslash = true;
  else if (rules_.raw_prefix && lower_is(a, 'r'))
    backslash = false;
  else
    backslash = rules_.backslash_escapes && !unicode;
  return true;
}

bool Tokenizer::next(Token& token) {
  TokenKind kind;
  if (!next_kind(kind)) return false;
  const Location start = last_end_;
  if (locations_) last_end_ = locate(end_mark());
  token = Token{kind, text(), start, last_end_};
  return true;
}

bool Tokenizer::next_kind(TokenKind& kind) {
  if (at_end()) return false;
  begin_token(pos_);
  kind = scan();
  return true;
}

bool Tokenizer::skip_to_semicolon(Mark& last) {
  // Only bytes that may start a token hiding a ";" (a string, quoted name, comment or dollar quote), the ";"
  // itself and line breaks stop the scan; the tokens between them are never looked at. A stop right after a
  // byte that always ends a token starts a token itself; any other (a string's prefix, a word's "$", the "-"
  // of "#-", the "/" of "|/") is settled by walking the tokens again from the last known token start.
  const Mark from = end_mark();
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t boundary = pos_;  // a token starts here
  for (std::size_t i; (i = find_special(data, boundary, size)) < size;) {
    const char c = data[i];
    if (c == '\n' || c == '\r') {
      note_break(i);
      boundary = i + 1;
      continue;
    }
    if (c == ';') {
      begin_token(i);
      pos_ = i + 1;
      last = end_mark();
      return true;
    }
    pos_ = i == boundary || kTokenEnd[static_cast<unsigned char>(data[i - 1])] ? i : boundary;
    while (pos_ <= i) {
      begin_token(pos_);  // kept for the location of an error
      if (scan() == TokenKind::Semicolon) {
        last = end_mark();
        return true;
      }
    }
    boundary = pos_;
  }
  // No ";" follows: walk the rest token by token for the end of the last one that is not trivia.
  pos_ = from.offset;
  line_ = from.line;
  line_begin_ = from.line_begin;
  while (pos_ < size) {
    begin_token(pos_);
    if (!is_trivia(scan())) last = end_mark();
  }
  return false;
}

// One token from pos_, dispatched on its first byte.
TokenKind Tokenizer::scan() {
  const char c = peek();
  switch (c) {
    case ' ':
      if (!ascii_space(peek(1)) && !high(peek(1))) {  // the commonest token of all: one blank
        advance_ascii(1);
        return TokenKind::Whitespace;
      }
      return scan_space();
    case '\t':
    case '\n':
    case '\r':
    case '\f':
    case '\v':
      return scan_space();
    case ',':
    case '(':
    case ')':
    case ']':
    case '{':
    case '}':
      advance_ascii(1);
      return TokenKind::Punctuation;
    case ';':
      advance_ascii(1);
      return TokenKind::Semicolon;
    case '-':
      // The MySQL family takes "--" and any control byte (blanks and line breaks among them) for a comment.
      if (peek(1) == '-' && (!rules_.dash_comment_needs_blank || pos_ + 2 >= text_.size() ||
                             static_cast<unsigned char>(peek(2)) <= ' ' || peek(2) == '\x7f')) {
        scan_line_comment();
        return TokenKind::LineComment;
      }
      break;
    case '#':
      if (rules_.hash_comment) {
        scan_line_comment();
        return TokenKind::LineComment;
      }
      if (rules_.hash_names && (ascii_letter(peek(1)) || peek(1) == '_' || peek(1) == '#')) {
        advance_ascii(1);
        scan_word();
        return TokenKind::Word;
      }
      break;
    case '/':
      if (peek(1) == '*') {
        const std::size_t begin = pos_;
        scan_block_comment();
        const bool runs = rules_.executable_comments && (starts_at(begin, "/*!") || starts_at(begin, "/*M!"));
        return runs ? TokenKind::ExecutableComment : TokenKind::BlockComment;
      }
      break;
    case '\'':
      return scan_string(c);
    case '"':
      if (!rules_.double_quote_names) return scan_string(c);
      scan_quoted(c, false, true);
      return TokenKind::QuotedName;
    case '`':
      if (!rules_.backtick_names) break;
      scan_quoted(c, false, true);
      return TokenKind::QuotedName;
    case '[':
      if (!rules_.bracket_names) {
        advance_ascii(1);
        return TokenKind::Punctuation;
      }
      scan_quoted(']', false, true);
      return TokenKind::QuotedName;
    case '.':
      if (digit(peek(1))) {
        scan_number();
        return TokenKind::Number;
      }
      advance_ascii(1);
      return TokenKind::Punctuation;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      scan_number();
      return TokenKind::Number;
    case '$':
      if (rules_.dollar_quotes && try_dollar_quote()) return TokenKind::String;
      if (digit(peek(1)) || (!rules_.dollar_quotes && (ascii_letter(peek(1)) || peek(1) == '_'))) {
        advance_ascii(1);
        scan_word();
        return TokenKind::Parameter;
      }
      break;
    case '?':
      if (rules_.dollar_quotes && (peek(1) == '|' || peek(1) == '&')) break;  // jsonb ?| and ?&
      advance_ascii(1);
      while (digit(peek())) advance_ascii(1);
      return TokenKind::Parameter;
    case ':':
    case '@':
      if (peek(1) != ':' && (ascii_letter(peek(1)) || peek(1) == '_' ||
                             (c == '@' && peek(1) == '@' && (ascii_letter(peek(2)) || peek(2) == '_')))) {
        advance_ascii(peek(1) == '@' ? 2 : 1);
        scan_word();
        return TokenKind::Parameter;
      }
      break;
    default:
      if (ascii_letter(c) || c == '_') return scan_word_or_prefixed();
      if (high(c)) {
        if (!rules_.high_byte_names && unicode_space()) return scan_space();
        scan_word();
        return TokenKind::Word;
      }
      break;
  }
  scan_operator();
  return TokenKind::Operator;
}

TokenKind Tokenizer::scan_space() {
  do {
    if (high(peek()))  // only where the dialect takes Unicode blanks for blanks
      pos_ += unicode_space_length(text_.substr(pos_, 3));
    else
      advance();
  } while (!at_end() &&
           (ascii_space(peek()) || (high(peek()) && !rules_.high_byte_names && unicode_space())));
  return TokenKind::Whitespace;
}

TokenKind Tokenizer::scan_string(char quote) {
  if (rules_.triple_quotes && peek(1) == quote && peek(2) == quote)
    scan_triple(quote, rules_.backslash_escapes);
  else
    scan_quoted(quote, rules_.backslash_escapes, false);
  return TokenKind::String;
}

TokenKind Tokenizer::scan_word_or_prefixed() {
  if (pos_ + 2 < text_.size() && kWordByte[static_cast<unsigned char>(text_[pos_ + 1])] &&
      kWordByte[static_cast<unsigned char>(text_[pos_ + 2])]) {
    scan_word();  // no quote right after a prefix
    return TokenKind::Word;
  }
  const auto quote_at = [&](std::size_t ahead) { return peek(ahead) == '\'' || peek(ahead) == '"'; };
  std::size_t prefix = 0;
  bool backslash = false, triple = false, is_name = false;
  char quote = 0;
  if ((quote_at(1) || quote_at(2)) && string_prefix(prefix, backslash, triple, quote, is_name)) {
    advance_ascii(prefix);
    if (triple)
      scan_triple(quote, backslash);
    else
      scan_quoted(quote, backslash, is_name);
    return is_name ? TokenKind::QuotedName : TokenKind::String;
  }
  scan_word();
  return TokenKind::Word;
}

std::vector<Token> tokenize(std::string_view text, const DialectRules& rules, bool lenient) {
  std::vector<Token> tokens;
  Tokenizer tokenizer(text, rules, lenient);
  Token token;
  while (tokenizer.next(token)) tokens.push_back(token);
  return tokens;
}

}  // namespace qx::query
