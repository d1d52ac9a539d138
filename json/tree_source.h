/*
 * Declares a Source that walks a value tree already in memory. A Node refers to one value in
 * either representation through plain pointers, and a stack of Frames holds the place reached in
 * containers. A tree passed by reference must therefore outlive this object, while one passed as a
 * unique_ptr is kept in owned_.
 */
#pragma once
// Reads records from a tree: buffered content (Form::Buffered) or a parsed nlohmann::json value
// (Form::Parsed, whose objects hold each key once in ascending byte order). Strings are borrowed.

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "json/content.h"
#include "json/source.h"

namespace qx::json {

class TreeSource final : public Source {
 public:
  TreeSource(Form form, std::unique_ptr<Content> owned);
  TreeSource(Form form, const Content& root);
  TreeSource(Form form, const nlohmann::json& root);

  Shape peek() override;
  bool take_null() override;
  bool take_bool(std::string_view expected) override;
  std::string take_string(std::string_view expected) override;
  Number take_number(std::string_view expected) override;
  [[noreturn]] void invalid_type(std::string_view expected) override;
  void enter_object() override;
  bool next_key(bool first, std::string_view& key) override;
  std::optional<std::uint64_t> key_index() const override { return key_index_; }
  void leave_object() override;
  void enter_array() override;
  bool next_element(bool first) override;
  void leave_array(std::size_t fields) override;
  void skip() override;
  std::unique_ptr<Source> buffer() override;
  int take_tag(const VariantNames& names) override;
  int take_identifier(const VariantNames& names) override;

 private:
  // Both pointers are non-owning and start null, so copying a Node copies no part of the tree.
  struct Node {
    const Content* c = nullptr;
    const nlohmann::json* j = nullptr;
  };
  // nlohmann::json objects have no access by position, so a frame carries an iterator beside the
  // index and size.
  struct Frame {
    Node node;
    std::size_t index = 0;
    std::size_t size = 0;
    nlohmann::json::const_iterator it;
  };

  static Shape shape(Node n);
  static std::string describe(Node n);
  static std::string_view text(Node n);
  static bool is_empty_map(Node n);
  [[noreturn]] static void invalid(Node n, std::string_view expected);
  void enter(Shape shape);

  // Moving the unique_ptr leaves the Content at its address, so pointers into it stay valid.
  std::unique_ptr<Content> owned_;
  Node cur_;
  std::vector<Frame> stack_;
  std::optional<std::uint64_t> key_index_;
};

}  // namespace qx::json
