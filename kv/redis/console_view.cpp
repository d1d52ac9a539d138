/*
 * Turns a Redis reply into the two forms a console shows: a plain view of texts and entries, and
 * an indented debug text. A parsed reply first becomes a RawValue tree through to_raw_value, which
 * response_view flattens and Printer writes out. A long list or set can skip the full tree: the
 * wire bytes are read again and each element is converted, written and dropped in turn. Both
 * routes share flatten, reply_item_text and Printer, so they must keep giving the same text.
 * Values the plain view cannot show end in a KvError carrying their debug text.
 */
#include "kv/redis/console_view.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/writer.h"
#include "kv/error.h"
#include "support/utf8.h"

namespace qx::kv::redis {
namespace {

using K = RawValue::Kind;

// Counts open nestings, not indent steps. A list takes one for itself and one for the item being
// written, so 64 lists inside each other reach 127 at the innermost one, and a 65th would need 129
// and is refused.
constexpr int kBudget = 128;
constexpr const char* kTooDeepText = "Failed to serialize RawValue: ExceededRecursionLimit";

// Thrown by Printer::enter and caught by both functions that own a Printer, which then give
// kTooDeepText in place of the partly written text.
struct TooDeep {};

// Text written straight into mapped memory that grows without copying what it holds (room not yet written
// takes no memory): a long reply's text is held once, with no copy left behind as it grows.
class BufferText {
 public:
  // Together with the other operators and appends, this mirrors the part of std::string that
  // Printer uses, so the same template writes to either.
  BufferText& operator+=(char c) {
    *bytes_.extend(1) = static_cast<std::uint8_t>(c);
    return *this;
  }
  BufferText& operator+=(std::string_view s) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(bytes_.extend(s.size()), s.data(), s.size());
    return *this;
  }
  void append(const char* from, const char* to) { *this += std::string_view(from, to); }
  void append(std::size_t n, char c) {
    if (n) std::memset(bytes_.extend(n), c, n);
  }
  ByteBuffer take() { return std::move(bytes_); }

 private:
  ByteBuffer bytes_;
};

// Out: std::string, or BufferText for a reply's whole text.
template <class Out>
class Printer {
 public:
  Out out;

  // A list or set at the top, its items printed one at a time: as value() prints one with these items.
  void open_list(K kind) {
    // Takes the nesting level that close_list gives back. The bracket is written at once, so this
    // pair suits only a list known to have items; an empty one is printed as [] by list().
    scalar_open(kind == K::List ? "List" : "Set");
    out += "[\n";
  }
  // Shared by list() and the element by element route, which keeps their output alike. The value
  // gets level + 1 so that its closing bracket lines up with the item: at level 0 the item starts
  // after 4 spaces, and a nested list closes after 4 spaces too.
  void item(const RawValue& v, std::size_t i, int level) {
    enter();
    indent(level + 1);
    out += "/*[";
    out += std::to_string(i);
    out += "]*/ ";
    value(v, level + 1);
    out += ",\n";
    leave();
  }
  void close_list() {
    out += "])";
    leave();
  }

  // Writes from the current position without indenting first; level only places the lines that
  // follow. The kinds that return early either have no parenthesis or close their own through
  // group_close, while those that break opened one with scalar_open and share the closing below.
  void value(const RawValue& v, int level) {
    switch (v.kind) {
      case K::Ok:
        out += "Ok";
        return;
      case K::Nil:
        out += "Nil";
        return;
      case K::Int:
        scalar_open("Int");
        out += std::to_string(v.integer);
        break;
      case K::Double:
        scalar_open("Double");
        out += double_text(v.number, true);
        break;
      case K::Boolean:
        scalar_open("Boolean");
        out += v.boolean ? "true" : "false";
        break;
      case K::String:
      case K::BigNumber:
      case K::ServerError:
        scalar_open(v.kind == K::String ? "String" : v.kind == K::BigNumber ? "BigNumber" : "ServerError");
        quoted(v.text);
        break;
      case K::List:
      case K::Set:
        scalar_open(v.kind == K::List ? "List" : "Set");
        list(v.items, level);
        break;
      case K::Map:
        scalar_open("Map");
        pair_list(v.pairs, level);
        break;
      case K::Attribute:
        out += "Attribute";
        group_open();
        field(level, "data", [&] { value(v.items.front(), level + 1); });
        field(level, "attributes", [&] { pair_list(v.pairs, level + 1); });
        group_close(level);
        return;
      case K::VerbatimString:
        out += "VerbatimString";
        group_open();
        field(level, "format", [&] { quoted(v.format); });
        field(level, "text", [&] { quoted(v.text); });
        group_close(level);
        return;
      case K::Push:
        out += "Push";
        group_open();
        field(level, "kind", [&] { quoted(v.text); });
        field(level, "data", [&] { list(v.items, level + 1); });
        group_close(level);
        return;
    }
    // Undoes scalar_open: its parenthesis and its nesting level.
    out += ')';
    leave();
  }

 private:
  int depth_ = 0;

  void enter() {
    // The count is not put back on a throw, so a Printer cannot be used again after TooDeep.
    if (++depth_ > kBudget) throw TooDeep{};
  }
  void leave() { --depth_; }
  void indent(int n) { out.append(static_cast<std::size_t>(n) * 4, ' '); }
  void scalar_open(const char* name) {
    out += name;
    out += '(';
    enter();
  }
  // Unlike scalar_open this takes no nesting level; each field takes its own instead.
  void group_open() { out += "(\n"; }
  void group_close(int level) {
    indent(level);
    out += ')';
  }
  template <class F>
  void field(int level, const char* name, F write) {
    // Taken before write() runs, so whatever the field holds counts as nested inside it.
    enter();
    indent(level + 1);
    out += name;
    out += ": ";
    write();
    out += ",\n";
    leave();
  }
  void list(const std::vector<RawValue>& items, int level) {
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) item(items[i], i, level);
    indent(level);
    out += ']';
  }
  // Prints a map as a list of two-member tuples. Each pair takes one nesting level and each member
  // another, so a map uses up the budget faster than a list does.
  void pair_list(const std::vector<std::pair<RawValue, RawValue>>& pairs, int level) {
    if (pairs.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      enter();
      indent(level + 1);
      out += "/*[" + std::to_string(i) + "]*/ (\n";
      for (const RawValue* member : {&pairs[i].first, &pairs[i].second}) {
        enter();
        indent(level + 2);
        value(*member, level + 2);
        out += ",\n";
        leave();
      }
      indent(level + 1);
      out += "),\n";
      leave();
    }
    indent(level);
    out += ']';
  }
  // Expects UTF-8 and escapes whatever would not show clearly between quotes. Zero bytes are
  // handled as well, since the end comes from the view's size and not from a terminator.
  void quoted(std::string_view text) {
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      // Printable ASCII other than the quotes and the backslash goes as it is, a run at a time.
      const char* plain = p;
      while (plain < end && *plain >= 0x20 && *plain < 0x7f && *plain != '"' && *plain != '\'' &&
             *plain != '\\') {
        ++plain;
      }
      if (plain != p) {
        out.append(p, plain);
        p = plain;
        continue;
      }
      gunichar c = g_utf8_get_char_validated(p, end - p);
      if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {  // not reached: texts are UTF-8
        out += *p++;
        continue;
      }
      // Found before the switch because both the unescaped copy and the step forward at the end of
      // the loop need it.
      const char* next = g_utf8_next_char(p);
      switch (c) {
        case 0:
          out += "\\0";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\'':
          out += "\\'";
          break;
        case '\\':
          out += "\\\\";
          break;
        default: {
          const GUnicodeType type = g_unichar_type(c);
          const bool combining =
              type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_ENCLOSING_MARK || c == 0x200C;
          if (!g_unichar_isprint(c) || type == G_UNICODE_PRIVATE_USE || combining) {
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
            out += "\\u{";
            out.append(buf, r.ptr);
            out += '}';
          } else {
            out.append(p, next);
          }
        }
      }
      p = next;
    }
    out += '"';
  }
};

// The bytes as UTF-8 text: kept as they are when they are, else each bad sequence replaced.
std::string text_of(std::string&& bytes) {
  // Valid bytes are moved, so only a text that needs repair is built anew.
  return is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes);
}

[[noreturn]] void invalid_subtype(const RawValue& v) {
  throw KvError::custom("ERROR: Invalid subtype: \n" + raw_value_debug_text(v));
}

// Appends the scalars inside v in depth-first order, so [1, [2, 3]] gives 1, 2, 3, and a map gives
// each key followed by its value. An empty list or map adds nothing. Nil, sets and the other kinds
// throw, even deep inside.
void flatten(RawValue&& v, std::vector<std::string>& out) {
  switch (v.kind) {
    case K::Int:
    case K::String:
    case K::BigNumber:
    case K::Double:
    case K::Boolean:
      out.push_back(reply_item_text(std::move(v)));
      return;
    case K::List:
      for (auto& item : v.items) flatten(std::move(item), out);
      return;
    case K::Map:
      for (auto& [key, value] : v.pairs) {
        flatten(std::move(key), out);
        flatten(std::move(value), out);
      }
      return;
    default:
      invalid_subtype(v);
  }
}

// Reads the reply held as bytes again, handing each element of its outermost aggregate to `element`.
void read_elements(const WireBytes& wire, const std::function<void(RespValue&&)>& element) {
  // A fresh reader starts from the first byte, so the kept bytes stay unchanged and can be read
  // again. The elements arrive through the callback; the values next() returns are not used.
  RespReader reader;
  reader.stream_elements(element);
  for (const std::string& piece : wire.pieces()) {
    reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    // Drains what the reader can finish with the bytes so far before the next piece is fed.
    while (reader.next()) {
    }
  }
}

}  // namespace

// A value may span several pieces, so the reader is asked after each one and the first complete
// value is returned. Running out of pieces before that throws.
RespValue whole_reply(const WireBytes& wire) {
  RespReader reader;
  for (const std::string& piece : wire.pieces()) {
    reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    if (auto v = reader.next()) return std::move(*v);
  }
  throw RespError(RespErrorKind::Protocol, "Protocol error: reply cut short");
}

bool is_long_list(const WireBytes& wire) {
  // The type byte and the first length character must both lie in the first piece; if not, the
  // answer is false and the caller takes the whole-reply route.
  if (wire.pieces().empty() || wire.pieces().front().size() < 2) return false;
  const std::string& head = wire.pieces().front();
  // Looks only at the header: *3 and ~3 pass, while the empty *0 and the null *-1 do not, so they
  // never reach the code that expects items.
  return (head[0] == '*' || head[0] == '~') && head[1] != '0' && head[1] != '-';
}

std::string written_list_view(const WireBytes& wire) {
  // Reads the first byte unchecked, so is_long_list must have accepted the reply before this is
  // called.
  const bool list = wire.pieces().front()[0] == '*';
  std::string out;
  // Room for short texts quoted, and for the kv_run_command reply around them: the line is not copied as
  // it grows.
  out.reserve(wire.size() * 2 + 256);
  out += R"({"type":"list","value":[)";
  bool first = true;
  std::vector<std::string> texts;
  read_elements(wire, [&](RespValue&& element) {
    texts.clear();
    // Keeps response_view's rules: a list's elements are flattened, while a set's must each be a
    // single scalar.
    if (list) {
      flatten(to_raw_value(std::move(element)), texts);
    } else {
      texts.push_back(reply_item_text(to_raw_value(std::move(element))));
    }
    // One element may give several texts or none, so commas follow the texts written and not the
    // elements read.
    for (const std::string& text : texts) {
      if (!first) out += ',';
      first = false;
      json::append_quoted(out, text);
    }
  });
  out += "]}";
  return out;
}

ByteBuffer raw_reply_text(const WireBytes& wire) {
  Printer<BufferText> p;
  // Only TooDeep is turned into text here; a reader's error passes on to the caller.
  try {
    if (!is_long_list(wire)) {
      p.value(to_raw_value(whole_reply(wire)), 0);
      return p.out.take();
    }
    std::size_t i = 0;
    p.open_list(wire.pieces().front()[0] == '*' ? K::List : K::Set);
    read_elements(wire, [&](RespValue&& element) { p.item(to_raw_value(std::move(element)), i++, 0); });
    p.close_list();
  } catch (TooDeep) {
    const std::string_view failed = kTooDeepText;
    return ByteBuffer({reinterpret_cast<const std::uint8_t*>(failed.data()), failed.size()});
  }
  return p.out.take();
}

std::string double_text(double v, bool debug) {
  // The sign of a NaN has to come from signbit, since comparing a NaN with zero is false either
  // way.
  if (std::isnan(v)) return debug && std::signbit(v) ? "-NaN" : "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest digits, then written out without an exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const auto e = sci.find('e');
  const int exp = std::stoi(sci.substr(e + 1));
  std::string mantissa = sci.substr(0, e);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out;
  const int point = exp + 1;  // digits before the decimal point
  // With 0.0025 the scientific form is 2.5e-03, so exp is -3, point is -2 and digits is 25: two
  // zeros go after the point, giving 0.0025. With 1234.5, point is 4 and the digits 12345 split
  // into 1234 and 5. With 1e21, point is 22 and 21 zeros follow the 1.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    if (debug) out += ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

RawValue to_raw_value(RespValue r) {
  using RK = RespValue::Kind;
  RawValue v;
  switch (r.kind) {
    case RK::Nil:
      v.kind = K::Nil;
      break;
    case RK::Integer:
      v.kind = K::Int;
      v.integer = r.integer;
      break;
    case RK::Bulk:
      v.kind = K::String;
      v.text = text_of(std::move(r.text));
      break;
    case RK::SimpleString:
      // Only the simple string OK becomes Ok; the same two letters sent as a bulk string stay a
      // String. The kind is settled before the text is moved out.
      v.kind = r.text == "OK" ? K::Ok : K::String;
      if (v.kind == K::String) v.text = text_of(std::move(r.text));
      break;
    case RK::Error:
      v.kind = K::ServerError;
      v.text = "Error: " + utf8_lossy(server_error_text(r));
      break;
    case RK::Array:
    case RK::Set:
      v.kind = r.kind == RK::Array ? K::List : K::Set;
      v.items.reserve(r.items.size());
      for (auto& item : r.items) v.items.push_back(to_raw_value(std::move(item)));
      break;
    case RK::Map:
      v.kind = K::Map;
      v.pairs.reserve(r.items.size() / 2);
      // Keys and values alternate in one flat list, so four items make two pairs. The i + 1 test
      // leaves out a last key that has no value.
      for (std::size_t i = 0; i + 1 < r.items.size(); i += 2) {
        v.pairs.emplace_back(to_raw_value(std::move(r.items[i])), to_raw_value(std::move(r.items[i + 1])));
      }
      break;
    case RK::Attribute:
      v.kind = K::Attribute;
      v.items.push_back(to_raw_value(std::move(r.items.front())));
      v.pairs.reserve(r.items.size() / 2);
      // Item 0 is the data the attributes belong to, so the pairs start at 1: five items give the
      // data and two pairs.
      for (std::size_t i = 1; i + 1 < r.items.size(); i += 2) {
        v.pairs.emplace_back(to_raw_value(std::move(r.items[i])), to_raw_value(std::move(r.items[i + 1])));
      }
      break;
    case RK::Double:
      v.kind = K::Double;
      v.number = r.number;
      break;
    case RK::Boolean:
      v.kind = K::Boolean;
      v.boolean = r.boolean;
      break;
    case RK::Verbatim:
      v.kind = K::VerbatimString;
      v.format = text_of(std::move(r.format));
      v.text = text_of(std::move(r.text));
      break;
    case RK::BigNumber:
      v.kind = K::BigNumber;
      v.text = std::move(r.text);
      break;
    case RK::Push: {
      v.kind = K::Push;
      // The first item names the push and becomes text, the rest become its data. An empty push
      // keeps both empty.
      if (!r.items.empty()) {
        v.text = text_of(std::move(r.items.front().text));
        v.items.reserve(r.items.size() - 1);
        for (std::size_t i = 1; i < r.items.size(); ++i)
          v.items.push_back(to_raw_value(std::move(r.items[i])));
      }
      break;
    }
  }
  return v;
}

std::string raw_value_debug_text(const RawValue& value) {
  Printer<std::string> p;
  try {
    p.value(value, 0);
  } catch (TooDeep) {
    return std::string(kTooDeepText);
  }
  return std::move(p.out);
}

// Accepts scalars only; nil, Ok, errors and every collection throw. Doubles go without the debug
// form, so 3 shows as 3 here and as 3.0 in the debug text.
std::string reply_item_text(RawValue v) {
  switch (v.kind) {
    case K::Int:
      return std::to_string(v.integer);
    case K::String:
    case K::BigNumber:
      return std::move(v.text);
    case K::Double:
      return double_text(v.number, false);
    case K::Boolean:
      return v.boolean ? "true" : "false";
    default:
      invalid_subtype(v);
  }
}

RedisResponse response_view(RawValue v) {
  using Texts = std::vector<std::string>;
  switch (v.kind) {
    case K::Nil:
      return {std::string("(NIL)")};
    case K::Int:
    case K::String:
    case K::Double:
    case K::Boolean:
    case K::BigNumber:
      return {reply_item_text(std::move(v))};
    case K::List: {
      // The empty collections are answered with a single text, not an empty list, so the console
      // has something to show.
      if (v.items.empty()) return {std::string("(EMPTY ARRAY)")};
      Texts out;
      out.reserve(v.items.size());
      for (auto& item : v.items) flatten(std::move(item), out);
      return {std::move(out)};
    }
    case K::Set: {
      if (v.items.empty()) return {std::string("(EMPTY SET)")};
      Texts out;
      out.reserve(v.items.size());
      for (auto& item : v.items) out.push_back(reply_item_text(std::move(item)));
      return {std::move(out)};
    }
    case K::Map: {
      if (v.pairs.empty()) return {std::string("(EMPTY MAP)")};
      std::vector<RedisEntry> out;
      out.reserve(v.pairs.size());
      for (auto& [key, value] : v.pairs) {
        Texts texts;
        flatten(std::move(value), texts);
        std::string joined;
        // A map's value may itself be a list or map: its texts are joined by line breaks, so a
        // value [a, b] fills two lines of one entry. Keys must be scalars.
        for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
        out.push_back({reply_item_text(std::move(key)), std::move(joined)});
      }
      return {std::move(out)};
    }
    case K::Attribute: {
      // The data takes the first entry's key with an empty value, and the attributes follow as
      // ordinary entries.
      std::vector<RedisEntry> out{{reply_item_text(std::move(v.items.front())), ""}};
      if (v.pairs.empty()) out.push_back({"(EMPTY ATTRIBUTES)", ""});
      for (auto& [key, value] : v.pairs) {
        out.push_back({reply_item_text(std::move(key)), reply_item_text(std::move(value))});
      }
      return {std::move(out)};
    }
    case K::VerbatimString:
      return {Texts{std::move(v.format), std::move(v.text)}};
    case K::Push: {
      // The push's kind comes first, ahead of its data or the note that it has none.
      Texts out{std::move(v.text)};
      out.reserve(v.items.size() + 1);
      for (auto& item : v.items) out.push_back(reply_item_text(std::move(item)));
      if (v.items.empty()) out.emplace_back("(EMPTY PUSH)");
      return {std::move(out)};
    }
    default:  // Ok and server errors never reach the view
      invalid_subtype(v);
  }
}

}  // namespace qx::kv::redis
