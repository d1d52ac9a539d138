#pragma once
// The strict pull reader over JSON text. It reads records straight from the text (no tree), keeps
// document order and repeated keys visible, limits the nesting of values that are read to 128, and
// skips unknown values iteratively, so a skipped value may nest arbitrarily deep.

#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "json/source.h"

namespace qx::json {

class TextSource final : public Source {
 public:
  static constexpr int kDepthLimit = 128;

  explicit TextSource(std::string_view text) : Source(Form::Text), s_(text) {}

  // Only whitespace may follow the value that was read.
  void finish();
  // Parses the next value into a tree (also used to turn text into buffered content).
  Content parse_content();

  Shape peek() override;
  bool take_null() override;
  bool take_bool(std::string_view expected) override;
  std::string take_string(std::string_view expected) override;
  Number take_number(std::string_view expected) override;
  [[noreturn]] void invalid_type(std::string_view expected) override;
  void enter_object() override;
  bool next_key(bool first, std::string_view& key) override;
  void leave_object() override;
  void enter_array() override;
  bool next_element(bool first) override;
  void leave_array(std::size_t fields) override;
  void skip() override;
  std::unique_ptr<Source> buffer() override;
  int take_tag(const VariantNames& names) override;
  int take_identifier(const VariantNames& names) override;
  Error stamp(Error e) override;
  Error fail_in(Shape container, Error e) override;

 private:
  int ws();           // skips whitespace; the next byte or -1 at the end
  int value_start();  // ws(), after the ':' that a key left pending
  [[noreturn]] void syntax(std::string_view message, bool at_peek = true);
  void position(std::size_t index, std::size_t& line, std::size_t& column) const;
  void descend();
  void enter();  // value_start(), descend() and past the opening bracket
  void expect_ident(std::string_view rest);
  std::string_view parse_string(bool& borrowed);  // at the opening quote
  Number parse_number();
  void scan_number();
  void parse_key(std::string_view& key, bool& borrowed);
  int next_item(bool first, char close);
  Content parse_content_at(int c);
  int variant_named(const VariantNames& names, std::string_view name);  // by_name, its error stamped here

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = kDepthLimit;
  bool colon_pending_ = false;
  bool key_borrowed_ = true;
  std::string scratch_;
  std::vector<char> skip_stack_;
};

}  // namespace qx::json
