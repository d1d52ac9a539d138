#pragma once
// The strict pull reader over JSON text. It reads records straight from the text (no tree), keeps
// document order and repeated keys visible, limits the nesting of values that are read to 128, and
// skips unknown values iteratively, so a skipped value may nest arbitrarily deep. It reads a whole text
// or pulls the text piece by piece from a ChunkStream, reading each piece where it lies: only a token cut
// by a piece's end is copied, joined with the start of the next piece (a string's part before the cut goes
// where its decoded form is built instead); errors and their positions are the same either way.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/chunks.h"
#include "json/content.h"
#include "json/source.h"

namespace qx::json {

// Takes a long string's decoded bytes in parts, in order, as they are read.
class StringParts {
 public:
  virtual void part(std::string_view bytes) = 0;

 protected:
  ~StringParts() = default;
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
  // A string value of an optional sign and 1 to 19 decimal digits, read in one pass: the digits' value, the
  // sign and the string's text (good until the next call on the source). Anything else (another value, any
  // other string, one cut by a piece's end) is left unread for the readers above.
  struct DecimalString {
    std::uint64_t magnitude = 0;
    bool negative = false;
    std::string_view text;
  };
  std::optional<DecimalString> take_decimal_string();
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
  bool next_element(bool first) override {
    if (i_ + 1 < s_.size()) {
      const char c = s_[i_];
      if (c == ']') {
        mark_ = i_;
        return false;
      }
      const auto after = static_cast<unsigned char>(s_[i_ + 1]);
      if (c == ',' && !first && after > ' ' && after != ']') {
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
  int value_start() { return colon_pending_ ? value_start_after_colon() : ws(); }  // ws(), past a pending ':'
  int value_start_after_colon();
  [[noreturn]] void syntax(std::string_view message, bool at_peek = true);
  void position(std::size_t index, std::size_t& line, std::size_t& column) const;
  void descend();
  void enter();  // value_start(), descend() and past the opening bracket
  void expect_ident(std::string_view rest);
  std::string_view parse_string(bool& borrowed);  // at the opening quote
  Number parse_number();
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

// TextSource::take_string_view from any source; from other forms than text the string is kept in `keep`.
std::string_view take_string_view(Source& s, std::string_view expected, std::string& keep);

}  // namespace qx::json
