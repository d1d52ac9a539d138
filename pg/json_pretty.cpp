/*
 * Reads a JSON text into a tree of nodes and writes that tree back with indentation and sorted
 * keys. The parser works by recursive descent over one shared cursor, and a function that reads a
 * token leaves the cursor just past it. Scalars and raw keys are views into the caller's text, so
 * numbers and escapes come out byte for byte as they came in. The nodes belong to the parser, so
 * both it and the input must outlive the writing.
 */
#include "pg/json_pretty.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

#include "pg/decode.h"

namespace qx::pg {
namespace {

struct Node {
  enum Kind { Scalar, Object, Array } kind = Scalar;
  std::string_view text;  // Scalar: its JSON text exactly as received
  struct Member {
    std::string key;           // decoded, for ordering
    std::string_view raw_key;  // as received, for writing
    Node* value;
  };
  std::vector<Member> members;  // Object
  std::vector<Node*> items;     // Array
};

// A small strict reader that keeps every scalar's text: jsonb numbers may be longer or larger than any
// double, and must be shown as the server wrote them.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Node* document() {
    Node* root = value(0);
    // Whatever follows the root value is refused, so `1 2` fails here instead of printing just the
    // 1.
    if (skip_space() < s_.size()) fail("trailing characters");
    return root;
  }

 private:
  static constexpr int kDepthLimit = 128;

  [[noreturn]] void fail(const std::string& message) {
    std::size_t line = 1, column = 1;
    for (std::size_t k = 0; k < std::min(i_, s_.size()); ++k) {
      if (s_[k] == '\n')
        ++line, column = 1;
      else
        ++column;
    }
    throw PgDecodeError(PgDecodeErrorKind::InvalidJson, "Invalid JSON: " + message + " at line " +
                                                            std::to_string(line) + " column " +
                                                            std::to_string(column));
  }

  std::size_t skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    return i_;
  }

  Node* make() { return &nodes_.emplace_back(); }

  Node* value(int depth) {
    // Bounds the recursion here and later in write(). The root has depth 0, so 129 nested arrays
    // pass and the 130th fails.
    if (depth > kDepthLimit) fail("recursion limit exceeded");
    if (skip_space() >= s_.size()) fail("EOF while parsing a value");
    char c = s_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    Node* node = make();
    std::size_t start = i_;
    if (c == '"')
      string();
    else if (c == '-' || (c >= '0' && c <= '9'))
      number();
    else if (!literal("true") && !literal("false") && !literal("null"))
      fail("expected value");
    node->text = s_.substr(start, i_ - start);
    return node;
  }

  bool literal(std::string_view word) {
    // Near the end substr returns a shorter piece, which compares unequal, so no separate length
    // check is needed.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  void digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == start) fail("invalid number");
  }

  void number() {
    if (s_[i_] == '-') ++i_;
    // A leading zero ends the integer part: in `012` the number is just 0, and the caller then
    // fails on the 1.
    if (i_ < s_.size() && s_[i_] == '0')
      ++i_;
    else
      digits();
    if (i_ < s_.size() && s_[i_] == '.') ++i_, digits();
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      digits();
    }
  }

  void string() {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return;
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') continue;
      if (i_ >= s_.size()) break;
      char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_)
          if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) fail("invalid escape");
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        fail("invalid escape");
      }
    }
    fail("EOF while parsing a string");
  }

  Node* object(int depth) {
    Node* node = make();
    node->kind = Node::Object;
    ++i_;
    if (skip_space() < s_.size() && s_[i_] == '}') return ++i_, node;
    for (;;) {
      if (skip_space() >= s_.size() || s_[i_] != '"') fail("key must be a string");
      std::size_t start = i_;
      string();
      std::string_view raw = s_.substr(start, i_ - start);
      if (skip_space() >= s_.size() || s_[i_] != ':') fail("expected `:`");
      ++i_;
      node->members.push_back({nlohmann::json::parse(raw).get<std::string>(), raw, value(depth + 1)});
      if (skip_space() >= s_.size()) fail("EOF while parsing an object");
      if (s_[i_] == '}') break;
      if (s_[i_] != ',') fail("expected `,` or `}`");
      ++i_;
    }
    ++i_;
    // Ordered by the bytes of the keys; of repeated keys the last one stays, as a JSON object holds it.
    auto& m = node->members;
    // The sort must be stable: equal keys stay in input order, which lets the next step find the
    // last one.
    std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // Run backwards, unique keeps the first of each equal group it meets, which is the last in the
    // input. The survivors gather at the back, so the front is erased: a:1, a:2, b:3 leaves a:2,
    // b:3.
    auto kept =
        std::unique(m.rbegin(), m.rend(), [](const auto& a, const auto& b) { return a.key == b.key; });
    m.erase(m.begin(), kept.base());
    return node;
  }

  Node* array(int depth) {
    Node* node = make();
    node->kind = Node::Array;
    ++i_;
    if (skip_space() < s_.size() && s_[i_] == ']') return ++i_, node;
    for (;;) {
      node->items.push_back(value(depth + 1));
      if (skip_space() >= s_.size()) fail("EOF while parsing a list");
      if (s_[i_] == ']') break;
      if (s_[i_] != ',') fail("expected `,` or `]`");
      ++i_;
    }
    ++i_;
    return node;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::deque<Node> nodes_;  // stable addresses
};

// The opening bracket goes wherever the output stands, after an indent or a key, and only the
// closing one is indented for this node. depth is the level of the node itself; its children go
// one deeper, two spaces per level.
void write(const Node& node, std::string& out, std::size_t depth) {
  auto indent = [&](std::size_t d) { out.append(2 * d, ' '); };
  if (node.kind == Node::Scalar) {
    out += node.text;
    return;
  }
  bool object = node.kind == Node::Object;
  std::size_t n = object ? node.members.size() : node.items.size();
  if (n == 0) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? "{\n" : "[\n";
  for (std::size_t i = 0; i < n; ++i) {
    indent(depth + 1);
    if (object) {
      out += node.members[i].raw_key;
      out += ": ";
    }
    write(object ? *node.members[i].value : *node.items[i], out, depth + 1);
    out += i + 1 < n ? ",\n" : "\n";
  }
  indent(depth);
  out += object ? '}' : ']';
}

}  // namespace

std::string pretty_json(std::string_view text) {
  Parser parser(text);
  Node* root = parser.document();
  std::string out;
  write(*root, out, 0);
  return out;
}

}  // namespace qx::pg
