#pragma once
// The strict pull reader over JSON text. It reads records straight from the text (no tree), keeps
// document order and repeated keys visible, limits the nesting of values that are read to 128, and
// skips unknown values iteratively, so a skipped value may nest arbitrarily deep. It reads a whole text
// or pulls the text piece by piece from a ChunkStream, reading each piece where it lies: only a token cut
// by a piece's end is copied, joined with the start of the next piece (a string's part before the cut goes
// where its decoded form is built instead); errors and their positions are the same either way.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/chunks.h"
#include "json/content.h"
#include "json/source.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::json {

// Takes a long string's decoded bytes in parts, in order, as they are read.
class StringParts {
 public:
  virtual void part(std::string_view bytes) = 0;

 protected:
  ~StringParts() = default;
};

// The text a member of a row object is expected to begin with in compact text, `,"<key>":` (the first
// member's is the same without its ','), or none when empty. Kept with room to be compared in one 16-byte
// load when it is that short, as most keys of replies are.
class MemberText {
 public:
  MemberText() = default;
  explicit MemberText(std::string_view text) : text_(text) {
    if (text.size() > kShort) return;
    std::memcpy(head_, text.data(), text.size());
    mask_ = (1u << text.size()) - 1;
  }
  bool empty() const { return text_.empty(); }
  std::string_view text() const { return text_; }
  // At most this long, the text is compared in one load.
  static constexpr std::size_t kShort = 16;

 private:
  friend class TextSource;
  std::string text_;
  char head_[2 * kShort] = {};  // the short text, zeros after it: a load from its second byte stays within
  unsigned mask_ = 0;           // a bit for each byte of the short text; 0 for a longer one
};

class TextSource final : public Source {
 public:
  static constexpr int kDepthLimit = 128;

  explicit TextSource(std::string_view text) : Source(Form::Text), s_(text) {}
  // Pulls the text from `chunks`, which must outlive the source. Strings read from it are never borrowed
  // from the text, since a piece is gone once the next is pulled.
  explicit TextSource(ChunkStream& chunks) : Source(Form::Text), chunks_(&chunks) {}

  // Only whitespace may follow the value that was read.
  void finish();
  // Parses the next value into a tree (also used to turn text into buffered content).
  Content parse_content();

  Shape peek() override;
  bool take_null() override;
  bool take_bool(std::string_view expected) override;
  std::string take_string(std::string_view expected) override;
  // The same string, good only until the next call on the source: read where it lies when whole in one piece
  // and without escapes, else decoded into the scratch buffer. A reader that copies it at once (into an
  // encoded reply, say) then makes no string of its own per value.
  std::string_view take_string_view(std::string_view expected);
  // The same string as take_string_view while it is short; a longer one (decoded past kPartAt bytes) goes to
  // `parts` as it is read, and none is returned. A long cell then never lies whole in the scratch buffer, to
  // be copied once more by its reader: its bytes go from the piece read to where they are kept.
  std::optional<std::string_view> take_string_or_parts(std::string_view expected, StringParts& parts);
  static constexpr std::size_t kPartAt = std::size_t{64} << 10;
  static constexpr std::size_t kCopiedText = 48;
  // A string value of an optional sign and 1 to 19 decimal digits, read in one pass: the digits' value, the
  // sign and the string's text (good until the next call on the source). Anything else (another value, any
  // other string, one cut by a piece's end) is left unread for the readers above.
  struct DecimalString {
    std::uint64_t magnitude = 0;
    bool negative = false;
    std::string_view text;
  };
  std::optional<DecimalString> take_decimal_string();
  // One row sent as an array of scalars, read in one loop from its opening bracket (`expect` names the array
  // in a refusal), each cell handed to `cells` by its first byte with no virtual call: cells.decimal(i, d) a
  // decimal string (take_decimal_string) where cells.decimal(i) asks for one (or cells.decimal(i, d, kind),
  // where `cells` has it, with the kind cells.decimal(i) gave), cells.text(i, text) a string whole in the
  // view, without escapes and shorter than kPartAt, cells.null(i), cells.boolean(i, v) and
  // cells.number(i, n), each where `cells` has it. Where `cells` has text_room(i, kCopiedText), a string of
  // fewer than kCopiedText bytes is copied while it is scanned to the room that call gives (none: null), and
  // handed over as cells.text_written(i, size); anything there past size bytes is left as garbage, and a
  // string that turns out longer or not plain takes the other roads. Anything else (a cut or escaped string,
  // a nested value, a kind `cells` takes no call for) goes to cells.other(i, source), which reads that cell
  // through the per-cell calls, so its errors are theirs. Returns the count of cells.
  //
  // Cells sent as objects whose "type" member names their kind are matched in place too, in their compact
  // form {"type":"<tag>"} or {"type":"<tag>","value":<value>}, where `cells` has tag(i, tag): it says how the
  // value of a cell of that tag stands (Unread for a tag it leaves to other()). Once all of the cell up to
  // its '}' is matched it goes to cells.tagged(i) (Bare: no value), cells.tagged(i, d) (Decimal: a decimal
  // string as take_decimal_string reads it), cells.tagged(i, text) (Text: a string as cells.text() gets it)
  // or cells.tagged(i, number) (Number: as cells.number() gets it); where `cells` has
  // tagged_text_room(i, kCopiedText), a Text cell's string is copied as text_room() takes one, and handed
  // over as cells.tagged_text_written(i, size). Any other object (other key order or members, white space,
  // escapes, a value in another form, one near the view's end) goes to other() unread. The match does not
  // count the object's depth: only for rows that stand well within the depth limit.
  enum class TaggedForm { Unread, Bare, Decimal, Text, Number };
  // A tagged cell's opening, `{"type":"<tag>","value":` (`{"type":"<tag>"` for a Bare one), as the last cell
  // of a column matched in place had it, with the form its tag took. Where `cells` has tagged_start(i) (this
  // for column i, or null), a cell that opens the same is matched by two 16-byte comparisons, its tag
  // neither looked for nor asked about; tag() must then say the same for a tag each time.
  struct TaggedStart {
    static constexpr std::size_t kRoom = 32;
    char bytes[kRoom] = {};
    std::uint32_t mask = 0;  // a bit for each byte of the opening; 0 for none
    std::uint8_t size = 0;
    TaggedForm form = TaggedForm::Unread;
  };
  template <class Cells>
  std::size_t read_row(std::string_view expect, Cells& cells);
  // A list of such rows from its opening bracket (`expect` names the list and each row in a refusal), each
  // row read as read_row reads it and then handed to row_end(count). Rows that open compact, right after
  // the list's '[' or a ',', are read one after another in one loop, with no call per row; any other (white
  // space, a row cut by a piece's end) goes through read_row. Returns the count of rows.
  template <class Cells, class RowEnd>
  std::size_t read_rows(std::string_view expect, Cells& cells, RowEnd&& row_end);
  // One row sent as an object whose keys mostly come in an order known beforehand, read in one loop from its
  // opening brace (`expect` names the object in a refusal). members.key(n) is the MemberText the n-th member
  // is expected to begin with (of a plain key), or null for none. A member that begins so is matched where it
  // lies, and its value is handed to `members` by its
  // first byte as read_row hands a cell (members.text(n, v) and the rest, each where `members` has it); any
  // other value of such a member goes to members.value(n, source), the source at the value. Any other member
  // (a key out of that order, escaped, with white space around it or cut by a piece's end) goes to
  // members.member(n, source), which reads its key and value through the per-member calls, or returns false
  // at the object's end, where the source stands after those calls. Returns the count of members.
  template <class Members>
  std::size_t read_object_row(std::string_view expect, Members& members);
  Number take_number(std::string_view expected) override;
  [[noreturn]] void invalid_type(std::string_view expected) override;
  void enter_object() override;
  bool next_key(bool first, std::string_view& key) override;
  // next_key for a reader that is done with the key before it reads the member's value: the key is lent (good
  // until the next call on the source) and never copied. A key that stands in the text exactly as `expected`
  // (whole in the view, no escape) is matched where it lies without being scanned: `matched` is then true and
  // `key` is `expected`. `expected` must be a plain key (plain_key), since the text holds any other escaped;
  // an empty one matches nothing.
  // Inline for the match in compact text (right after the '{' or the ','): no call per member while the key
  // order holds; anything else goes through next_key_read.
  bool next_key_lent(bool first, std::string_view& key, std::string_view expected, bool& matched) {
    const std::size_t n = expected.size(), at = first ? i_ : i_ + 1;
    if (n != 0 && at + n + 2 <= s_.size() && (first || s_[i_] == ',') && s_[at] == '"' &&
        s_[at + 1 + n] == '"' && same_key({s_.data() + at + 1, n}, expected)) {
      mark_ = at;
      i_ = at + n + 2;
      colon_pending_ = true;
      key = expected;
      matched = true;
      return true;
    }
    return next_key_read(first, key, expected, matched);
  }
  // No '"', '\\' or control byte: the key stands in JSON text as it is.
  static bool plain_key(std::string_view key);
  void leave_object() override;
  void enter_array() override;
  // Inline for the common separators of compact text (a cell's "," then its first byte, or the "]"), so that
  // a reader holding a TextSource pays no call per element; anything else goes through next_item.
  [[gnu::always_inline]] bool next_element(bool first) override {
    if (i_ + 1 < s_.size()) {
      const char c = s_[i_];
      if (c == ']') {
        mark_ = i_;
        return false;
      }
      if (first) {
        if (static_cast<unsigned char>(c) <= ' ') return next_item(first, ']') != ']';
        mark_ = i_;
        return true;
      }
      const auto after = static_cast<unsigned char>(s_[i_ + 1]);
      if (c == ',' && after > ' ' && after != ']') {
        mark_ = ++i_;
        return true;
      }
    }
    return next_item(first, ']') != ']';
  }
  void leave_array(std::size_t fields) override;
  void skip() override;
  std::unique_ptr<Source> buffer() override;
  int take_tag(const VariantNames& names) override;
  int take_identifier(const VariantNames& names) override;
  Error stamp(Error e) override;
  Error fail_in(Shape container, Error e) override;

 private:
  // Skips whitespace (marking the token after it); the next byte or -1 at the end. Compact replies have none
  // between their tokens: the next byte is looked at here, the rest is ws_rest().
  int ws() {
    if (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c > ' ') {
        mark_ = i_;
        return c;
      }
    }
    return ws_rest();
  }
  int ws_rest();
  // Where the row loop reads: the view and an index in it, kept in locals. The bytes a sink writes could be
  // any member to the compiler, which would load the view and index again after every cell.
  struct Cursor {
    const char* text;
    std::size_t size, at;
  };
  template <class Cells>
  void row_cell(std::size_t n, Cells& cells);
  // A row's or a row object's opening: in compact text its bracket stands right where the reader is, and is
  // taken without a call.
  [[gnu::always_inline]] void enter_row(char bracket, Shape shape, std::string_view expect) {
    if (i_ < s_.size() && s_[i_] == bracket && !colon_pending_ && depth_ > 0) {
      mark_ = i_++;
      --depth_;
    } else {
      if (peek() != shape) refuse(expect);
      enter();
    }
  }
  // A row's cells from the cursor right after its '[' (the row entered) to past its ']': cells after the
  // compact separators are read in the cursor, anything else through the source's calls, after which the
  // cursor is the source's again. Returns the count of cells.
  template <class Cells>
  std::size_t row_cells(Cursor& c, Cells& cells);
  // A cell in one of the forms `cells` takes a typed call for, handed to it; false (nothing read) for any
  // other.
  template <class Cells>
  static bool cell_at(Cursor& c, std::size_t n, Cells& cells);
  template <class Cells>
  static bool tagged_cell_in(Cursor& c, std::size_t n, Cells& cells);
  // The column's kind as cells.decimal(n) gave it, handed back where `cells` takes it: asked once a cell, and
  // kept in a register across the cell's bytes and their store.
  template <class Cells, class Kind>
  [[gnu::always_inline]] static void
  decimal_cell(Cells& cells, std::size_t n, const DecimalString& d, Kind kind) requires(
      requires { cells.decimal(n, d, kind); } || requires { cells.decimal(n, d); }) {
    if constexpr (requires { cells.decimal(n, d, kind); })
      cells.decimal(n, d, kind);
    else
      cells.decimal(n, d);
  }
  // The member's expected text (without its ',' for the first) at the cursor, with its value's first byte in
  // the view: true with the cursor past it, else false with nothing read.
  static bool key_at(Cursor& c, const MemberText& key, bool first);
  bool decimal_string_at(DecimalString& out);  // take_decimal_string at the opening quote
  static bool decimal_string_in(Cursor& c, DecimalString& out);
  // decimal_string_in for the usual cell, 1 to 15 digits and no sign, with 16 bytes of the view on either
  // side of its digits' end: true with it read, else false with nothing read (decimal_string_in then judges
  // it). The value is then below 10^15 and not negative, which spares the cells' range checks.
  static bool short_decimal_in(Cursor& c, DecimalString& out);
  // 8 bytes less '0' from each (the first in the lowest byte): the count of decimal digits they begin with. A
  // digit's byte is 0 to 9 and stays below 0x80 with 0x76 added; any other byte is 0x80 or above in one of
  // the two. A borrow or carry comes only out of a byte that is no digit and spoils only the bytes after it.
  [[gnu::always_inline]] static unsigned leading_digits(std::uint64_t less_zeros) {
    const std::uint64_t bad = (less_zeros | (less_zeros + 0x7676767676767676u)) & 0x8080808080808080u;
    return bad ? static_cast<unsigned>(__builtin_ctzll(bad)) / 8 : 8;
  }
  // The value of the first n (1 to 8) of those digits: shifted to the top, the bytes below are leading zeros,
  // and pairs, fours and eights of digits are combined by three multiplications.
  [[gnu::always_inline]] static std::uint64_t digits_value(std::uint64_t less_zeros, unsigned n) {
    std::uint64_t w = less_zeros << (8 * (8 - n));
    w = (w * 2561) >> 8;
    w = ((w & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
    return ((w & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
  }
  static constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  static constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
#if defined(__SSE2__) && defined(__x86_64__)
  // The value of the `count` (1 to 16) digits that end at `end`: the 16 bytes before it are read, and those
  // before the digits count as leading zeros. Pairs, fours and eights of digits are combined across the
  // whole register at once, a multiplication each, with no shift by the count.
  [[gnu::always_inline]] static std::uint64_t digits_value_before(const char* end, unsigned count) {
    alignas(16) static constexpr std::uint8_t kKeep[32] = {
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), _mm_set1_epi8('0'));
    d = _mm_and_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + count)));
    // The first digit of each pair is its lower byte: times 10 * 256 + 1, the pair's value is the upper
    // byte (below 100, with no carry into it from the lower one). The factor is hidden from the compiler,
    // which would make the one multiplication four shifts and adds.
    __m128i ten_one = _mm_set1_epi16(0x0A01);
    asm("" : "+x"(ten_one));
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(d, ten_one), 8);
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100 and 1
    const __m128i eights =
        _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10^4, 1
    const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    return (both & 0xFFFFFFFFu) * 100000000 + (both >> 32);
  }
#endif
  // Where the plain run of a string that goes on at i ends: the index of its first '"', '\\', control byte or
  // byte beyond ASCII, or the text's size. Strings are most of a reply's bytes: 16 or 8 bytes are judged at
  // once.
  static std::size_t plain_run_end(std::string_view text, std::size_t i);
  // A string at its opening quote, whole in the view, without escapes and shorter than kPartAt.
  [[gnu::always_inline]] static bool plain_string_at(Cursor& c, std::string_view& out) {
    const std::size_t start = c.at + 1;
    const std::size_t end = plain_run_end({c.text, c.size}, start);
    if (end >= c.size || c.text[end] != '"' || end - start >= kPartAt) return false;
    out = {c.text + start, end - start};
    c.at = end + 1;
    return true;
  }
  // A plain string shorter than kCopiedText at its opening quote, with kCopiedText bytes of the view after
  // the quote: the view's bytes after it stored to `to` (room for kCopiedText) 16 at a time while they are
  // judged. Its size with the cursor past it, else nothing moved and -1.
  [[gnu::always_inline]] static std::ptrdiff_t plain_string_copied(Cursor& c, std::uint8_t* to) {
#if defined(__SSE2__)
    if (c.size - c.at <= kCopiedText) return -1;
    const char* const p = c.text + c.at + 1;
    const __m128i two = _mm_set1_epi8(2), below = _mm_set1_epi8(0x21), backslash = _mm_set1_epi8('\\');
    // Unrolled: most texts end in the first or second step, and a loop's count and jump are a quarter of one.
#pragma GCC unroll 3
    for (std::size_t k = 0; k < kCopiedText; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), v);
      // The stop bytes of plain_run_end. Flipping bit 1 swaps '"' (0x22) with the space and keeps the control
      // bytes below it: as signed bytes, one comparison finds those three kinds, the bytes beyond ASCII
      // (which stay negative) among them.
      const __m128i stop =
          _mm_or_si128(_mm_cmplt_epi8(_mm_xor_si128(v, two), below), _mm_cmpeq_epi8(v, backslash));
      if (const int mask = _mm_movemask_epi8(stop)) {
        const std::size_t size = k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        if (p[size] != '"') return -1;
        c.at += size + 2;
        return static_cast<std::ptrdiff_t>(size);
      }
    }
#else
    (void)c, (void)to;
#endif
    return -1;
  }
  // null, true or false whole in the view; inline, so that the row loop's cursor stays in registers.
  [[gnu::always_inline]] static bool word_at(Cursor& c, std::string_view word) {
    if (c.size - c.at < word.size() || std::memcmp(c.text + c.at, word.data(), word.size()) != 0)
      return false;
    c.at += word.size();
    return true;
  }
  // Brings more text into the view; false at the end of the text. What the view holds from mark_ on is
  // kept (moved to the front of window_ when the view is a piece) and joined with the next bytes, which
  // are then copied only as far as a step that doubles with the kept part; with nothing to keep, the next
  // piece becomes the view where it lies.
  bool more();
  bool has(std::size_t n);     // n bytes from i_ on are in the view (pulling pieces as needed)
  void forget(std::size_t n);  // drops the view's first n bytes, keeping their lines for positions
  // A string's run from mark_ to i_ into scratch_ (or, once long, to parts_), so that nothing of it is kept.
  void spill(bool& borrowed);
  void pass_on();  // scratch_ to parts_ once it is long, or once the string went there before
  int value_start() {
    return colon_pending_ ? value_start_after_colon() : ws();
  }  // ws(), past a pending ':'
  int value_start_after_colon();
  [[noreturn]] void syntax(std::string_view message, bool at_peek = true);
  void position(std::size_t index, std::size_t& line, std::size_t& column) const;
  void descend();
  void enter();  // value_start(), descend() and past the opening bracket
  void expect_ident(std::string_view rest);
  std::string_view parse_string(bool& borrowed);  // at the opening quote
  Number parse_number();
  // parse_number's usual tokens, with bytes to spare after them in the view.
  static bool number_at(Cursor& c, Number& out);
  // Up to 24 digits at p added to v, p and count moved past them; false past 19 digits.
  static bool digits_at(const char*& p, std::uint64_t& v, unsigned& count);
  Number parse_number_scanned();  // parse_number for a token that may be cut by a piece's end
  void scan_number();
  void parse_key(std::string_view& key, bool& borrowed);
  int next_item(bool first, char close);
  bool next_key_read(bool first, std::string_view& key, std::string_view expected, bool& matched);
  Content parse_content_at(int c);
  int variant_named(const VariantNames& names, std::string_view name);  // by_name, its error stamped here

  std::string_view s_;  // the view of the text being read: all of it, a piece, or window_
  std::size_t i_ = 0;
  std::size_t mark_ = 0;  // where the token being read starts in the view: more() keeps the view from here
  ChunkStream* chunks_ = nullptr;  // null once the last piece has been pulled (or for a whole text)
  bool streamed_ = chunks_ != nullptr;
  std::string window_;             // a token cut by a piece's end, joined with the start of the next piece
  bool in_window_ = false;         // the view is window_
  std::string_view rest_;          // the last piece's bytes after those copied to window_
  std::size_t lines_before_ = 0;   // line breaks in the forgotten text
  std::size_t column_before_ = 0;  // bytes of the forgotten text after its last line break
  int depth_ = kDepthLimit;
  bool colon_pending_ = false;
  bool key_borrowed_ = true;
  std::string scratch_;
  StringParts* parts_ = nullptr;  // where a long string goes (take_string_or_parts), else null
  bool parted_ = false;           // the string being read went to parts_
  // Streamed keys, owned, one per open object; a deque, since growing it for a deeper object must not move
  // the keys callers still hold.
  std::deque<std::string> keys_;
  std::vector<char> skip_stack_;
};

[[gnu::always_inline]] inline std::size_t TextSource::plain_run_end(std::string_view text, std::size_t i) {
  const char* const p = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // As signed bytes, those beyond ASCII are negative: one comparison finds them and the control bytes.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(stop)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  // Portable, and the last bytes of a run on x86-64.
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A word with no stop byte in it is passed whole; one with a stop byte is looked at byte by byte.
    if ((has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs) |
         (w & kHighs)) != 0)
      break;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return i;
}

template <class Cells>
std::size_t TextSource::read_row(std::string_view expect, Cells& cells) {
  enter_row('[', Shape::Array, expect);
  try {
    Cursor c{s_.data(), s_.size(), i_};
    const std::size_t n = row_cells(c, cells);
    i_ = c.at;
    return n;
  } catch (Error& e) {
    throw fail_in(Shape::Array, std::move(e));
  }
}

template <class Cells, class RowEnd>
std::size_t TextSource::read_rows(std::string_view expect, Cells& cells, RowEnd&& row_end) {
  if (peek() != Shape::Array) refuse(expect);
  enter_array();
  std::size_t rows = 0;
  // One frame for the list and its rows: an error in a row is stamped where the row's own frame would have
  // stamped it, and then has its position, which the list's leaves as it is.
  try {
    for (;;) {
      // The rows that open compact, '[' first and ",[" after, in the cursor from one to the next. The source
      // stands where read_row would have it at each row's start: past its '['.
      Cursor c{s_.data(), s_.size(), i_};
      if (rows == 0 && c.at < c.size && c.text[c.at] == '[' && depth_ > 0) {
        mark_ = c.at++;
        i_ = c.at;
        --depth_;
        row_end(row_cells(c, cells));
        ++rows;
      }
      if (rows != 0) {
        while (c.at + 1 < c.size && c.text[c.at] == ',' && c.text[c.at + 1] == '[' && depth_ > 0) {
          mark_ = c.at + 1;
          c.at += 2;
          i_ = c.at;
          --depth_;
          row_end(row_cells(c, cells));
          ++rows;
        }
      }
      mark_ = i_ = c.at;
      if (!next_element(rows == 0)) break;
      row_end(read_row(expect, cells));
      ++rows;
    }
    leave_array(rows);
  } catch (Error& e) {
    throw fail_in(Shape::Array, std::move(e));
  }
  return rows;
}

template <class Cells>
[[gnu::always_inline]] inline std::size_t TextSource::row_cells(Cursor& c, Cells& cells) {
  // The compact separators (as next_element reads them) and the typed cells in the cursor; anything else
  // through the members, after which the view may have moved. After a ',' the next byte goes straight to
  // the cell's switch: white space or a ']' there is no typed cell, and goes the general way from the ','.
  std::size_t n = 0;
  bool open = true;
  if (c.at + 1 < c.size && static_cast<unsigned char>(c.text[c.at]) > ' ' && c.text[c.at] != ']') {
    if (cell_at(c, 0, cells)) {
      n = 1;
    } else {
      mark_ = i_ = c.at;
      row_cell(n++, cells);
      c = {s_.data(), s_.size(), i_};
    }
  } else {
    i_ = c.at;
    open = next_element(true);
    if (open) {
      row_cell(n++, cells);
      c = {s_.data(), s_.size(), i_};
    }
  }
  while (open) {
    if (c.at + 1 < c.size) {
      const char b = c.text[c.at];
      if (b == ',') {
        ++c.at;
        if (cell_at(c, n, cells)) {
          ++n;
          continue;
        }
        --c.at;
      } else if (b == ']') {
        mark_ = c.at++;
        ++depth_;
        return n;
      }
    }
    i_ = c.at;
    if (!next_element(false)) break;
    row_cell(n++, cells);
    c = {s_.data(), s_.size(), i_};
  }
  if (i_ < s_.size() && s_[i_] == ']') {
    ++i_;
    ++depth_;
  } else {
    leave_array(n);
  }
  c = {s_.data(), s_.size(), i_};
  return n;
}

template <class Cells>
[[gnu::always_inline]] inline bool TextSource::cell_at(Cursor& c, std::size_t n, Cells& cells) {
  // At the cell's first byte: white space before it is behind. Strings and numbers are tested first, without
  // the jump of a switch: they are most cells.
  const char b = c.text[c.at];
  if (b == '"') {
    if constexpr (requires(DecimalString d) {
                    { cells.decimal(n) } -> std::convertible_to<bool>;
                    decimal_cell(cells, n, d, cells.decimal(n));
                  }) {
      if (const auto kind = cells.decimal(n)) {
        DecimalString d;
        // Two calls of the same cells: in the first, the value's known range spares their checks.
        if (short_decimal_in(c, d)) return decimal_cell(cells, n, d, kind), true;
        if (decimal_string_in(c, d)) return decimal_cell(cells, n, d, kind), true;
      }
    }
    if constexpr (requires(std::uint8_t * to) {
                    to = cells.text_room(n, kCopiedText);
                    cells.text_written(n, std::size_t{});
                  }) {
      if (std::uint8_t* to = cells.text_room(n, kCopiedText)) {
        if (const std::ptrdiff_t size = plain_string_copied(c, to); size >= 0)
          return cells.text_written(n, static_cast<std::size_t>(size)), true;
      }
    }
    if constexpr (requires(std::string_view v) { cells.text(n, v); }) {
      std::string_view v;
      if (plain_string_at(c, v)) return cells.text(n, v), true;
    }
    return false;
  }
  if (static_cast<unsigned char>(b - '0') < 10 || b == '-') {
    if constexpr (requires(const Number& v) { cells.number(n, v); }) {
      Number v;
      if (number_at(c, v)) return cells.number(n, v), true;
    }
    return false;
  }
  switch (b) {
    case 'n':
      if constexpr (requires { cells.null(n); }) {
        if (word_at(c, "null")) return cells.null(n), true;
      }
      break;
    case 't':
      if constexpr (requires { cells.boolean(n, true); }) {
        if (word_at(c, "true")) return cells.boolean(n, true), true;
      }
      break;
    case 'f':
      if constexpr (requires { cells.boolean(n, false); }) {
        if (word_at(c, "false")) return cells.boolean(n, false), true;
      }
      break;
    case '{':
      if constexpr (requires {
                      { cells.tag(n, std::string_view()) } -> std::same_as<TaggedForm>;
                    }) {
        if (tagged_cell_in(c, n, cells)) return true;
      }
      break;
    default:
      break;
  }
  return false;
}

// At the '{': the tag and the value matched where they lie, the cell handed over and the cursor moved only
// once all of it is.
template <class Cells>
[[gnu::always_inline]] inline bool TextSource::tagged_cell_in(Cursor& c, std::size_t n, Cells& cells) {
  constexpr std::string_view kType = "{\"type\":\"", kValue = ",\"value\":";
  constexpr std::size_t kTagRoom = 16;  // the tag and its closing quote
  const char* const begin = c.text + c.at;
  // Room for the tag, its quote and the value's key: a cell nearer the view's end goes the general way.
  if (c.size - c.at < kType.size() + kTagRoom + kValue.size() + 1) return false;
  static_assert(kType.size() + kTagRoom + kValue.size() + 1 >= TaggedStart::kRoom);
  TaggedStart* start = nullptr;
  if constexpr (requires {
                  { cells.tagged_start(n) } -> std::same_as<TaggedStart*>;
                }) {
    start = cells.tagged_start(n);
  }
  TaggedForm form;
  const char* value;  // after the opening
#if defined(__SSE2__)
  if (start && start->mask != 0) {
    const auto same = [&](std::size_t at) {
      return static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + at)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(start->bytes + at)))));
    };
    if (((same(0) | same(16) << 16) & start->mask) == start->mask) {
      form = start->form;
      value = begin + start->size;
      goto opened;
    }
  }
#endif
  {
    if (std::memcmp(begin, kType.data(), kType.size()) != 0) return false;
    const char* const tag = begin + kType.size();
    // The tag up to its first quote, whatever its bytes: tag() knows only plain names, and anything else it
    // leaves unread (an escape included).
    std::size_t size;
#if defined(__SSE2__)
    const int quotes = _mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tag)), _mm_set1_epi8('"')));
    if (quotes == 0) return false;
    size = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(quotes)));
#else
    const void* quote = std::memchr(tag, '"', kTagRoom);
    if (!quote) return false;
    size = static_cast<std::size_t>(static_cast<const char*>(quote) - tag);
#endif
    form = cells.tag(n, std::string_view(tag, size));
    if (form == TaggedForm::Unread) return false;
    value = tag + size + 1;
    if (form != TaggedForm::Bare) {
      if (std::memcmp(value, kValue.data(), kValue.size()) != 0) return false;
      value += kValue.size();
    }
    if (const auto opening = static_cast<std::size_t>(value - begin);
        start && opening <= TaggedStart::kRoom) {
      std::memcpy(start->bytes, begin, opening);
      start->mask = opening == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << opening) - 1;
      start->size = static_cast<std::uint8_t>(opening);
      start->form = form;
    }
  }
opened:
  Cursor v{c.text, c.size, static_cast<std::size_t>(value - c.text)};
  switch (form) {
    case TaggedForm::Bare:
      if (v.at >= v.size || v.text[v.at] != '}') return false;
      c.at = v.at + 1;
      cells.tagged(n);
      return true;
    case TaggedForm::Decimal: {
      DecimalString d;
      if (*value != '"') return false;
      // Two calls of the same cells, as in cell_at: in the first, the value's known range spares their
      // checks.
      if (short_decimal_in(v, d)) {
        if (v.at >= v.size || v.text[v.at] != '}') return false;
        c.at = v.at + 1;
        cells.tagged(n, d);
        return true;
      }
      if (!decimal_string_in(v, d) || v.at >= v.size || v.text[v.at] != '}') return false;
      c.at = v.at + 1;
      cells.tagged(n, d);
      return true;
    }
    case TaggedForm::Text: {
      if constexpr (requires(std::uint8_t * to) {
                      to = cells.tagged_text_room(n, kCopiedText);
                      cells.tagged_text_written(n, std::size_t{});
                    }) {
        if (*value != '"') return false;
        if (std::uint8_t* to = cells.tagged_text_room(n, kCopiedText)) {
          if (const std::ptrdiff_t size = plain_string_copied(v, to); size >= 0) {
            if (v.at >= v.size || v.text[v.at] != '}') return false;  // its copy is left as garbage
            c.at = v.at + 1;
            cells.tagged_text_written(n, static_cast<std::size_t>(size));
            return true;
          }
        }
      }
      std::string_view text;
      if (*value != '"' || !plain_string_at(v, text) || v.at >= v.size || v.text[v.at] != '}') return false;
      c.at = v.at + 1;
      cells.tagged(n, text);
      return true;
    }
    default: {
      Number number;
      if (!number_at(v, number) || v.at >= v.size || v.text[v.at] != '}') return false;
      c.at = v.at + 1;
      cells.tagged(n, number);
      return true;
    }
  }
}

[[gnu::always_inline]] inline bool TextSource::key_at(Cursor& c, const MemberText& key, bool first) {
  const std::size_t room = c.size - c.at, skip = first;
#if defined(__SSE2__)
  // A short text in one comparison of 16 bytes, those past it masked off.
  if (key.mask_ != 0 && room > MemberText::kShort) {
    const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.text + c.at)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.head_ + skip)));
    const unsigned want = key.mask_ >> skip;
    if ((static_cast<unsigned>(_mm_movemask_epi8(same)) & want) != want) return false;
    c.at += key.text_.size() - skip;
    return true;
  }
#endif
  const std::string_view text = std::string_view(key.text_).substr(skip);
  if (room <= text.size() || !same_key({c.text + c.at, text.size()}, text)) return false;
  c.at += text.size();
  return true;
}

template <class Cells>
void TextSource::row_cell(std::size_t n, Cells& cells) {
  Cursor c{s_.data(), s_.size(), i_};
  if (cell_at(c, n, cells)) {
    i_ = c.at;
    return;
  }
  if constexpr (requires(const Number& v) { cells.number(n, v); }) {
    const char b = s_[i_];
    if (b == '-' || (b >= '0' && b <= '9')) return cells.number(n, parse_number());
  }
  cells.other(n, static_cast<Source&>(*this));
}

template <class Members>
std::size_t TextSource::read_object_row(std::string_view expect, Members& members) {
  enter_row('{', Shape::Object, expect);
  std::size_t n = 0;
  try {
    Cursor c{s_.data(), s_.size(), i_};
    for (;; ++n) {
      if (const MemberText* key = members.key(n)) {
        if (key_at(c, *key, n == 0)) {
          if (cell_at(c, n, members)) continue;
          mark_ = i_ = c.at;
          members.value(n, static_cast<Source&>(*this));
          c = {s_.data(), s_.size(), i_};
          continue;
        }
      }
      if (c.at < c.size && c.text[c.at] == '}') {
        mark_ = i_ = c.at;
        break;
      }
      mark_ = i_ = c.at;
      if (!members.member(n, static_cast<Source&>(*this))) break;
      c = {s_.data(), s_.size(), i_};
    }
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      ++depth_;
    } else {
      leave_object();
    }
  } catch (Error& e) {
    throw fail_in(Shape::Object, std::move(e));
  }
  return n;
}

// Inline into the row loop: its call would cost a tenth of a cell. With room in the view, the digits are read
// a word at a time, unrolled for up to 8 and 16 digits (most cells), and end at the closing quote.
[[gnu::always_inline]] inline bool TextSource::decimal_string_in(Cursor& c, DecimalString& out) {
  const char* const text = c.text + c.at + 1;
  const char* const end = c.text + c.size;
  const char* p = text;
  out.negative = false;
  if (p < end && (*p == '-' || *p == '+')) out.negative = *p++ == '-';
  std::uint64_t v = 0;
  std::size_t count = 0;
  // Three words of digits and the byte after them.
  if (std::endian::native == std::endian::little && end - p >= 24) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    w -= 0x3030303030303030u;
    count = leading_digits(w);
    if (count < 8) {
      if (count == 0) return false;
      v = digits_value(w, static_cast<unsigned>(count));
    } else {
      v = digits_value(w, 8);
      std::memcpy(&w, p + 8, 8);
      w -= 0x3030303030303030u;
      unsigned more = leading_digits(w);
      if (more == 8) {
        v = v * 100000000 + digits_value(w, 8);
        std::memcpy(&w, p + 16, 8);
        w -= 0x3030303030303030u;
        count = 16;
        more = leading_digits(w);
        if (more > 3) return false;  // past 19 digits
      }
      if (more != 0) v = v * kTens[more] + digits_value(w, more);
      count += more;
    }
  } else {
    for (; p + count < end && count <= 19; ++count) {
      const unsigned d = static_cast<unsigned char>(p[count]) - unsigned{'0'};
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (count == 0 || count > 19 || p + count == end) return false;
  }
  p += count;
  if (*p != '"') return false;
  out.magnitude = v;
  out.text = {text, static_cast<std::size_t>(p - text)};
  c.at = static_cast<std::size_t>(p - c.text) + 1;
  return true;
}

[[gnu::always_inline]] inline bool TextSource::short_decimal_in(Cursor& c, DecimalString& out) {
#if defined(__SSE2__) && defined(__x86_64__)
  const std::size_t at = c.at + 1;
  // 16 bytes from the digits on, and 16 before their end (digits_value_before): a cell among the view's first
  // bytes goes the other way.
  if (c.size - at < 16 || at < 15) return false;
  const char* const p = c.text + at;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Digits move to -128..-119 as signed bytes, every other byte elsewhere: one comparison finds them.
  const auto digits = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118))));
  const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
  // Adding one to the digits' bits leaves one bit, that of the first byte after the leading digits: kept
  // where a quote stands there after 1 to 15 digits (16 digits carry it past the mask's 16 bits).
  const unsigned after = (digits + 1) & quotes & 0xFFFEu;
  if (after == 0) return false;
  const auto count = static_cast<unsigned>(__builtin_ctz(after));
  const std::uint64_t v = digits_value_before(p + count, count);
  if (v >= 1000000000000000u) __builtin_unreachable();
  out.magnitude = v;
  out.negative = false;
  out.text = {p, count};
  c.at = at + count + 1;
  return true;
#else
  (void)c, (void)out;
  return false;
#endif
}

inline bool TextSource::decimal_string_at(DecimalString& out) {
  Cursor c{s_.data(), s_.size(), i_};
  if (!short_decimal_in(c, out) && !decimal_string_in(c, out)) return false;
  i_ = c.at;
  return true;
}

// Inline into the row loop, eight digits at a time: a byte loop mispredicts where each cell's digits end, and
// parse_number's call cost a good part of a number. What this leaves (a token near the view's end, more than
// 19 digits, an exponent, minus zero, a malformed token) goes to parse_number, which gives the errors.
[[gnu::always_inline]] inline bool TextSource::digits_at(const char*& p, std::uint64_t& v, unsigned& count) {
  for (int k = 0; k < 3; ++k) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    w -= 0x3030303030303030u;
    const unsigned n = leading_digits(w);
    if (n == 0) break;
    v = v * kTens[n] + digits_value(w, n);
    p += n;
    count += n;
    if (n < 8) break;
  }
  return count <= 19;
}

[[gnu::always_inline]] inline bool TextSource::number_at(Cursor& c, Number& out) {
  const char* p = c.text + c.at;
  // Room for a sign, 19 digits, a point and 19 more, and the byte after them, read eight at a time.
  if (std::endian::native != std::endian::little || c.size - c.at < 64) return false;
  const bool neg = *p == '-';
  p += neg;
  // Most numbers in replies are short: an integer part of 1 to 7 digits, and a fraction of 1 to 7, each whole
  // in one word and read without a loop. Their value is below 2^53, so that a fraction's is exact.
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  w -= 0x3030303030303030u;
  if (const unsigned n = leading_digits(w); n - 1 < 7 && (n == 1 || (w & 0xFF) != 0)) {
    // A single digit, as flags and most fractions are, needs no combining.
    std::uint64_t v = n == 1 ? (w & 0xFF) : digits_value(w, n);
    p += n;
    if (*p != '.') {
      if ((*p | 0x20) == 'e' || (neg && v == 0)) return false;
      if (neg) {
        out.kind = Number::Kind::Signed;
        out.i = -static_cast<std::int64_t>(v);
      } else {
        out.kind = Number::Kind::Unsigned;
        out.u = v;
      }
      c.at = static_cast<std::size_t>(p - c.text);
      return true;
    }
    std::memcpy(&w, p + 1, 8);
    w -= 0x3030303030303030u;
    if (const unsigned m = leading_digits(w); m - 1 < 7 && (p[1 + m] | 0x20) != 'e') {
      v = v * kTens[m] + (m == 1 ? (w & 0xFF) : digits_value(w, m));
      const double f = static_cast<double>(v) / kExactTens[m];
      out.kind = Number::Kind::Float;
      out.f = neg ? -f : f;
      c.at = static_cast<std::size_t>(p + 1 + m - c.text);
      return true;
    }
    p = c.text + c.at + neg;
  }
  const char* const digits = p;
  std::uint64_t v = 0;
  unsigned count = 0;
  if (!digits_at(p, v, count) || count == 0 || (count > 1 && *digits == '0')) return false;
  if (*p != '.') {
    if (*p == 'e' || *p == 'E' || (neg && (v == 0 || v > (std::uint64_t{1} << 63)))) return false;
    if (neg) {
      out.kind = Number::Kind::Signed;
      out.i = static_cast<std::int64_t>(0 - v);
    } else {
      out.kind = Number::Kind::Unsigned;
      out.u = v;
    }
    c.at = static_cast<std::size_t>(p - c.text);
    return true;
  }
  const char* const fraction = ++p;
  if (!digits_at(p, v, count) || p == fraction || count > 19 || *p == 'e' || *p == 'E') return false;
  // A mantissa of at most 53 bits over an exact power of ten is one correctly rounded division, as
  // from_chars gives.
  if (v > (std::uint64_t{1} << 53)) return false;
  const double f = static_cast<double>(v) / kExactTens[p - fraction];
  out.kind = Number::Kind::Float;
  out.f = neg ? -f : f;
  c.at = static_cast<std::size_t>(p - c.text);
  return true;
}

// TextSource::take_string_view from any source; from other forms than text the string is kept in `keep`.
std::string_view take_string_view(Source& s, std::string_view expected, std::string& keep);

}  // namespace qx::json
