/*
 * Reads typed values out of a tree already in memory, held either as Content or as nlohmann::json,
 * behind one cursor, cur_. A successful take_ call checks the cursor's shape, returns the value
 * and empties the cursor. Entering a container moves the cursor into a frame on stack_; next_key
 * and next_element then point the cursor at one child at a time until the matching leave call pops
 * the frame. Peeking or taking needs a filled cursor, since shape() dereferences one of its two
 * pointers.
 */
#include "json/tree_source.h"

#include "support/utf8.h"

namespace qx::json {

using Kind = Content::Kind;

// Keeps the tree alive for as long as the source; the cursor points into owned_, so it is set only
// after the move.
TreeSource::TreeSource(Form form, std::unique_ptr<Content> owned) : Source(form), owned_(std::move(owned)) {
  cur_.c = owned_.get();
}

// Borrows the tree, so root must outlive this source and the key views it hands out.
TreeSource::TreeSource(Form form, const Content& root) : Source(form) {
  cur_.c = &root;
}

TreeSource::TreeSource(Form form, const nlohmann::json& root) : Source(form) {
  cur_.j = &root;
}

Shape TreeSource::shape(Node n) {
  if (n.c) {
    switch (n.c->kind) {
      case Kind::Unit:
        return Shape::Null;
      case Kind::Bool:
        return Shape::Bool;
      case Kind::U64:
      case Kind::I64:
      case Kind::F64:
        return Shape::Number;
      case Kind::Str:
      case Kind::String:
        return Shape::String;
      case Kind::Bytes:
        return Shape::Bytes;
      case Kind::Seq:
        return Shape::Array;
      case Kind::Map:
        return Shape::Object;
    }
  }
  const auto& j = *n.j;
  if (j.is_boolean()) return Shape::Bool;
  if (j.is_number()) return Shape::Number;
  if (j.is_string()) return Shape::String;
  if (j.is_binary()) return Shape::Bytes;
  if (j.is_array()) return Shape::Array;
  if (j.is_object()) return Shape::Object;
  return Shape::Null;
}

// Expects a numeric node, because anything that is not an integer is read as a float.
static Number number_of(const Content* c, const nlohmann::json* j) {
  Number n;
  if (c) {
    if (c->kind == Kind::U64) {
      n.u = c->u;
    } else if (c->kind == Kind::I64) {
      n.kind = Number::Kind::Signed;
      n.i = c->i;
    } else {
      n.kind = Number::Kind::Float;
      n.f = c->f;
    }
  } else if (j->is_number_unsigned()) {
    n.u = j->get<std::uint64_t>();
  } else if (j->is_number_integer()) {
    auto v = j->get<std::int64_t>();
    // JSON integers stored as signed but not negative are reported through u, so 5 gives the same
    // Number whether stored signed or unsigned, while -5 becomes Signed.
    if (v >= 0) {
      n.u = static_cast<std::uint64_t>(v);
    } else {
      n.kind = Number::Kind::Signed;
      n.i = v;
    }
  } else {
    n.kind = Number::Kind::Float;
    n.f = j->get<double>();
  }
  return n;
}

std::string_view TreeSource::text(Node n) {
  if (n.c) return n.c->text();
  return n.j->get_ref<const std::string&>();
}

std::string TreeSource::describe(Node n) {
  switch (shape(n)) {
    case Shape::Null:
      return describe_null();
    case Shape::Bool:
      return describe_bool(n.c ? n.c->b : n.j->get<bool>());
    case Shape::Number:
      return number_of(n.c, n.j).describe();
    case Shape::String:
      return describe_string(text(n));
    case Shape::Bytes:
      return describe_bytes();
    case Shape::Array:
      return describe_sequence();
    case Shape::Object:
      break;
  }
  return describe_map();
}

bool TreeSource::is_empty_map(Node n) {
  return shape(n) == Shape::Object && (n.c ? n.c->items.empty() : n.j->empty());
}

// Always throws, which is why callers with a return value can end on it.
void TreeSource::invalid(Node n, std::string_view expected) {
  throw Error::invalid_type(describe(n), expected);
}

Shape TreeSource::peek() {
  return shape(cur_);
}

void TreeSource::invalid_type(std::string_view expected) {
  invalid(cur_, expected);
}

// On a mismatch the cursor stays put, so the caller can still read the value as another type.
bool TreeSource::take_null() {
  if (shape(cur_) != Shape::Null) return false;
  cur_ = {};
  return true;
}

bool TreeSource::take_bool(std::string_view expected) {
  if (shape(cur_) != Shape::Bool) invalid(cur_, expected);
  bool v = cur_.c ? cur_.c->b : cur_.j->get<bool>();
  cur_ = {};
  return v;
}

std::string TreeSource::take_string(std::string_view expected) {
  // Content bytes pass as a string only if they are valid UTF-8; binary JSON values fall through
  // to the type error.
  if (shape(cur_) == Shape::Bytes && cur_.c) {
    if (!qx::is_valid_utf8(cur_.c->str)) throw Error::invalid_value(describe_bytes(), expected);
    std::string v(cur_.c->str);
    cur_ = {};
    return v;
  }
  if (shape(cur_) != Shape::String) invalid(cur_, expected);
  std::string v(text(cur_));
  cur_ = {};
  return v;
}

Number TreeSource::take_number(std::string_view expected) {
  if (shape(cur_) != Shape::Number) invalid(cur_, expected);
  Number n = number_of(cur_.c, cur_.j);
  cur_ = {};
  return n;
}

// Does not check the shape, so the caller must already know that the cursor is on a matching
// container.
void TreeSource::enter(Shape s) {
  Frame f;
  f.node = cur_;
  if (cur_.c) {
    // Content maps keep keys and values alternating in items, so the size here counts pairs rather
    // than items.
    f.size = s == Shape::Object ? cur_.c->map_size() : cur_.c->items.size();
  } else {
    f.size = cur_.j->size();
    f.it = cur_.j->cbegin();
  }
  stack_.push_back(f);
  cur_ = {};
}

void TreeSource::enter_object() {
  enter(Shape::Object);
}
void TreeSource::enter_array() {
  enter(Shape::Array);
}

bool TreeSource::next_key(bool, std::string_view& key) {
  Frame& f = stack_.back();
  if (f.index >= f.size) return false;
  if (f.node.c) {
    // Pair i sits at items[2i] and items[2i + 1]: with index 1, the key is items[2] and the value
    // items[3].
    const Content& k = f.node.c->items[2 * f.index];
    key = k.kind == Kind::Bytes || k.kind == Kind::Str || k.kind == Kind::String ? k.text()
                                                                                 : std::string_view();
    // Cleared for each Content key so that a number from an earlier entry cannot be taken for this
    // one; a U64 key yields an empty text key plus this index.
    key_index_.reset();
    if (k.kind == Kind::U64) key_index_ = k.u;
    cur_.c = &f.node.c->items[2 * f.index + 1];
  } else {
    key = f.it.key();
    cur_.j = &f.it.value();
    ++f.it;
  }
  ++f.index;
  return true;
}

void TreeSource::leave_object() {
  stack_.pop_back();
}

bool TreeSource::next_element(bool) {
  Frame& f = stack_.back();
  if (f.index >= f.size) return false;
  if (f.node.c) {
    cur_.c = &f.node.c->items[f.index];
  } else {
    cur_.j = &*f.it;
    ++f.it;
  }
  ++f.index;
  return true;
}

void TreeSource::leave_array(std::size_t fields) {
  // Copied because pop_back would leave a reference dangling, and the counts are still needed
  // below.
  Frame f = stack_.back();
  stack_.pop_back();
  // Unread elements are an error that reports the full length: leaving a 3-element array after
  // reading 2 gives 3.
  if (f.index < f.size) {
    if (form() == Form::Parsed) throw Error::invalid_length(f.size, "fewer elements in array");
    throw Error::invalid_length(f.size, elements_in_sequence(fields));
  }
}

void TreeSource::skip() {
  cur_ = {};
}

// The new source borrows the subtree without copying it, so it must not outlive the tree.
std::unique_ptr<Source> TreeSource::buffer() {
  std::unique_ptr<Source> out = cur_.c ? std::make_unique<TreeSource>(Form::Buffered, *cur_.c)
                                       : std::make_unique<TreeSource>(Form::Buffered, *cur_.j);
  cur_ = {};
  return out;
}

// Accepts a bare variant name or a map with one entry whose key is the name. The value must be
// null, as in {"A": null}; the Buffered form also allows an empty map, as in {"A": {}}.
int TreeSource::take_tag(const VariantNames& names) {
  Node n = cur_;
  cur_ = {};
  switch (shape(n)) {
    case Shape::String:
      return names.by_name(text(n));
    case Shape::Bytes:
      if (form() == Form::Buffered && n.c) return names.by_name(n.c->str);
      break;
    case Shape::Object: {
      std::size_t size = n.c ? n.c->map_size() : n.j->size();
      if (size != 1) throw Error::invalid_value(describe_map(), "map with a single key");
      Node key, value;
      if (n.c) {
        key.c = &n.c->items[0];
        value.c = &n.c->items[1];
      } else {
        value.j = &n.j->cbegin().value();
      }
      int variant = names.by_name(n.c ? key.c->text() : std::string_view(n.j->cbegin().key()));
      bool unit = shape(value) == Shape::Null || (form() == Form::Buffered && is_empty_map(value));
      if (!unit) invalid(value, "unit");
      return variant;
    }
    default:
      break;
  }
  invalid(n, "string or map");
}

// Unlike take_tag, this takes no map, but the Buffered form also accepts an unsigned variant
// index.
int TreeSource::take_identifier(const VariantNames& names) {
  Node n = cur_;
  cur_ = {};
  Shape s = shape(n);
  if (s == Shape::String) return names.by_name(text(n));
  if (form() == Form::Buffered && n.c) {
    if (s == Shape::Bytes) return names.by_name(n.c->str);
    if (n.c->kind == Kind::U64) return names.by_index(n.c->u);
  }
  if (form() == Form::Buffered && n.j && n.j->is_number_unsigned())
    return names.by_index(n.j->get<std::uint64_t>());
  invalid(n, "variant identifier");
}

}  // namespace qx::json
