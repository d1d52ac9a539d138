// Reading a widget configuration, with the refusal texts the pages show for a rejected argument.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "client-store/widget_config.h"

namespace qx::store {
namespace {

using json = nlohmann::json;

[[noreturn]] void refuse(std::string text) { throw WidgetConfigError(std::move(text)); }

// Rust-style float text: shortest round-trip digits, never an exponent, always a decimal point.
std::string float_text(double v) {
  // The scientific form gives the shortest digits, and the point is then placed by hand: 1234.5
  // arrives as 1.2345e+03, giving digits 12345 and point 4.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int point = std::stoi(sci.substr(e + 1)) + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  // For 0.00012 the digits are 12 and the point is -3, so three zeros go in between.
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // Whole numbers are padded up to the point and given ".0": 1500 has digits 15 and point 4 and
  // becomes 1500.0, and zero becomes 0.0.
  if (point >= n) return sign + digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// Only these five characters are escaped; other control characters and UTF-8 bytes pass through as
// they are.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Signed and unsigned integers are separate kinds in the JSON library, and reading each as its own
// type keeps large unsigned values from turning negative in the message.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + quoted(v.get<std::string>());
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

[[noreturn]] void invalid_type(const json& v, std::string_view expected) {
  refuse("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

[[noreturn]] void invalid_length(std::size_t n, std::string_view expected) {
  refuse("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// Keys met more than once in an object of a stored text, by object; a parsed argument has none.
using Repeats = std::map<const json::object_t*, std::set<std::string>>;

// Passed down through all the readers so that any nested record can ask about its own repeated
// keys. It only borrows the notes; a null pointer means that no key counts as repeated.
struct Reader {
  const Repeats* repeats = nullptr;

  bool repeated(const json& object, const std::string& key) const {
    if (!repeats) return false;
    auto it = repeats->find(object.get_ptr<const json::object_t*>());
    return it != repeats->end() && it->second.count(key) > 0;
  }
};

// The unused first parameter gives the plain readers the same signature as the nested ones, so
// QX_FIELD can call them all alike.
std::string read_text(const Reader&, const json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool read_bool(const Reader&, const json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

template <class T>
T read_unsigned(const json& v, std::string_view expected) {
  // Whole numbers only: 5.0 is stored as a float and is refused as a wrong type. A negative or too
  // large integer is a wrong value instead, so 70000 for a u16 gives "invalid value: integer
  // `70000`, expected u16".
  if (v.is_number_unsigned() || v.is_number_integer()) {
    const bool negative = v.is_number_integer() && v.get<std::int64_t>() < 0;
    if (negative || v.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
      refuse("invalid value: " + describe(v) + ", expected " + std::string(expected));
    }
    return static_cast<T>(v.get<std::uint64_t>());
  }
  invalid_type(v, expected);
}

std::uint32_t read_u32(const Reader&, const json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::uint16_t read_u16(const Reader&, const json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }

// A name: a string, or an object whose single key is the name and whose value is null.
template <class E, std::size_t N>
E read_name(const json& v, const std::array<const char*, N>& names, std::string_view expected) {
  // The position of the matching name becomes the result, so "vertical" and {"vertical": null}
  // both give index 1 of the layout names. In the object form the value is checked before the
  // name, so a value that is not null is reported first even when the name is unknown too.
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    if (v.size() != 1) refuse("invalid value: map, expected map with a single key");
    name = v.begin().key();
    if (!v.begin().value().is_null()) invalid_type(v.begin().value(), "unit variant");
  } else {
    invalid_type(v, "string or map");
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<E>(i);
  }
  refuse("unknown variant `" + name + "`, expected " + std::string(expected));
}

// The order in these arrays matters: read_name casts the index to the enum, so the names must
// follow the order of the enumerators.
constexpr std::array<const char*, 2> kLayoutNames = {"horizontal", "vertical"};
constexpr std::array<const char*, 6> kCurveNames = {"bump", "linear", "monotone", "step", "stepBefore", "stepAfter"};
// These positions are also the case numbers in read_kind_record, so the two change together.
constexpr std::array<const char*, 3> kKindNames = {"table", "composed", "pie"};

template <std::size_t N>
std::string one_of(const std::array<const char*, N>& names) {
  // For the kinds this gives "one of `table`, `composed`, `pie`".
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) out += (i ? ", `" : "`") + std::string(names[i]) + "`";
  return out;
}

ChartLayout read_layout(const Reader&, const json& v) {
  return read_name<ChartLayout>(v, kLayoutNames, "`horizontal` or `vertical`");
}
CurveType read_curve(const Reader&, const json& v) {
  // Built on the first call and kept, so the view passed to read_name stays valid.
  static const std::string expected = one_of(kCurveNames);
  return read_name<CurveType>(v, kCurveNames, expected);
}

// A record: its fields in order, each with the reader that fills it.
template <class R>
struct Field {
  const char* key;
  // A plain function pointer is enough because the lambdas made by QX_FIELD capture nothing.
  void (*read)(const Reader&, const json&, R&);
};

template <class R, std::size_t N>
struct Record {
  const char* name;  // "struct X"
  // The order is part of the format: it gives each field's position in the array form and decides
  // which missing field is reported first.
  std::array<Field<R>, N> fields;
};

// Accepts a record as an object with named fields or as an array with the fields in table order.
// Every field is required in both forms, and the first problem found ends the read by throwing, so
// no half-filled record is returned.
template <class R, std::size_t N>
R read_record(const Reader& reader, const json& v, const Record<R, N>& spec) {
  R out{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    // The library keeps object keys sorted, so fields are read alphabetically and not as written.
    // When both "interval" and "name" are wrong, "interval" is the one reported.
    for (const auto& [key, item] : v.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        // A key that matches no field falls through the loop and is ignored.
        if (key != spec.fields[i].key) continue;
        // The parsed object holds each key once, so repeats in the text are known only from the
        // notes.
        if (seen[i] || reader.repeated(v, key)) refuse("duplicate field `" + key + "`");
        spec.fields[i].read(reader, item, out);
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) refuse("missing field `" + std::string(spec.fields[i].key) + "`");
    }
    return out;
  }
  if (v.is_array()) {
    // Too few elements are refused before any is read: an empty array for an axis gives "invalid
    // length 0, expected struct Axis with 2 elements".
    if (v.size() < N) {
      invalid_length(v.size(), std::string(spec.name) + " with " + std::to_string(N) +
                                   (N == 1 ? " element" : " elements"));
    }
    for (std::size_t i = 0; i < N; ++i) spec.fields[i].read(reader, v[i], out);
    // Too many elements are refused only after the known ones are read, so a bad value among those
    // is reported first.
    if (v.size() > N) invalid_length(v.size(), "fewer elements in array");
    return out;
  }
  invalid_type(v, spec.name);
}

// Stops at the first bad item; an empty array is a valid, empty list.
template <class T, class Spec>
std::vector<T> read_list(const Reader& reader, const json& v, const Spec& spec) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<T> out;
  for (const auto& item : v) out.push_back(read_record(reader, item, spec));
  return out;
}

// Ties a JSON key to a member and to the reader that fills it.
#define QX_FIELD(R, key, member, reader_fn) \
  Field<R> { key, [](const Reader& r, const json& v, R& out) { out.member = reader_fn(r, v); } }

// The tables run from the innermost record outwards, because a table can name only readers
// declared above it.
const Record<AxisOptions, 1> kAxisOptions{"struct AxisOptions", {QX_FIELD(AxisOptions, "hidden", hidden, read_bool)}};

AxisOptions read_axis_options(const Reader& r, const json& v) { return read_record(r, v, kAxisOptions); }

// Both forms can be nested: [[false], [true]] reads the same as {"x": {"hidden": false}, "y":
// {"hidden": true}}.
const Record<Axis, 2> kAxis{"struct Axis",
                            {QX_FIELD(Axis, "x", x, read_axis_options), QX_FIELD(Axis, "y", y, read_axis_options)}};

Axis read_axis(const Reader& r, const json& v) { return read_record(r, v, kAxis); }

// In array form the size is the second element, as in ["total", 20, "red"].
const Record<BarItem, 3> kBar{"struct BarItem",
                              {QX_FIELD(BarItem, "dataKey", data_key, read_text),
                               QX_FIELD(BarItem, "barSize", bar_size, read_u32),
                               QX_FIELD(BarItem, "fill", fill, read_text)}};

const Record<LineItem, 3> kLine{"struct LineItem",
                                {QX_FIELD(LineItem, "dataKey", data_key, read_text),
                                 QX_FIELD(LineItem, "stroke", stroke, read_text),
                                 QX_FIELD(LineItem, "type", type, read_curve)}};

const Record<AreaItem, 3> kArea{"struct AreaItem",
                                {QX_FIELD(AreaItem, "dataKey", data_key, read_text),
                                 QX_FIELD(AreaItem, "fill", fill, read_text),
                                 QX_FIELD(AreaItem, "type", type, read_curve)}};

// These wrappers bind each list to its item table and give it the signature that QX_FIELD expects.
std::vector<BarItem> read_bars(const Reader& r, const json& v) { return read_list<BarItem>(r, v, kBar); }
std::vector<LineItem> read_lines(const Reader& r, const json& v) { return read_list<LineItem>(r, v, kLine); }
std::vector<AreaItem> read_areas(const Reader& r, const json& v) { return read_list<AreaItem>(r, v, kArea); }

// All six fields must be present. A chart without bars still needs an empty "bars" list, or it is
// refused as a missing field.
const Record<ComposedChartConfig, 6> kComposed{"struct ComposedChartConfig",
                                               {QX_FIELD(ComposedChartConfig, "axis", axis, read_axis),
                                                QX_FIELD(ComposedChartConfig, "layout", layout, read_layout),
                                                QX_FIELD(ComposedChartConfig, "categoryDataKey",
                                                         category_data_key, read_text),
                                                QX_FIELD(ComposedChartConfig, "bars", bars, read_bars),
                                                QX_FIELD(ComposedChartConfig, "lines", lines, read_lines),
                                                QX_FIELD(ComposedChartConfig, "areas", areas, read_areas)}};

// The start index is held to 0 through 65535 by read_u16.
const Record<PieChartConfig, 3> kPie{"struct PieChartConfig",
                                     {QX_FIELD(PieChartConfig, "nameKey", name_key, read_text),
                                      QX_FIELD(PieChartConfig, "dataKey", data_key, read_text),
                                      QX_FIELD(PieChartConfig, "startColorIndex", start_color_index, read_u16)}};

// With no fields, any object is accepted and its keys are ignored. An empty array is accepted too,
// but [1] is refused as longer than the record.
const Record<TableConfig, 0> kTable{"struct TableConfig", {}};

// The kind is an index into kKindNames. As read_kind returns only 0, 1 or 2, the default case
// means "pie".
WidgetOptions read_kind_record(const Reader& r, std::size_t kind, const json& v) {
  switch (kind) {
    case 0: return read_record(r, v, kTable);
    case 1: return read_record(r, v, kComposed);
    default: return read_record(r, v, kPie);
  }
}

std::size_t read_kind(const json& v) {
  static const std::string expected = one_of(kKindNames);
  return read_name<std::size_t>(v, kKindNames, expected);
}

constexpr const char* kOptionsName = "adjacently tagged enum WidgetOptions";

// "type" names the kind and "config" holds its record, in either order: the record is read once the kind
// is known, so a "config" met first is simply held.
WidgetOptions read_options(const Reader& r, const json& v) {
  if (v.is_object()) {
    // Repeats of either key are refused before anything is read, so they are reported ahead of a
    // wrong kind or a bad config.
    for (const char* key : {"type", "config"}) {
      if (r.repeated(v, key)) refuse("duplicate field `" + std::string(key) + "`");
    }
    auto type = v.find("type");
    if (type == v.end()) refuse("missing field `type`");
    const std::size_t kind = read_kind(*type);
    auto config = v.find("config");
    if (config == v.end()) refuse("missing field `config`");
    return read_kind_record(r, kind, *config);
  }
  if (v.is_array()) {
    if (v.size() < 2) invalid_length(v.size(), kOptionsName);
    // Stricter than the object form: there the kind may also be written as {"pie": null}, while
    // here only a string is taken.
    if (!v[0].is_string()) invalid_type(v[0], "string");
    WidgetOptions out = read_kind_record(r, read_kind(v[0]), v[1]);
    // Checked after the contents, as in read_record, so an error inside the config is reported
    // before the extra elements.
    if (v.size() > 2) invalid_length(v.size(), "fewer elements in array");
    return out;
  }
  invalid_type(v, kOptionsName);
}

// The outermost table, from which both entry points below start.
const Record<WidgetConfig, 4> kWidget{"struct WidgetConfig",
                                      {QX_FIELD(WidgetConfig, "name", name, read_text),
                                       QX_FIELD(WidgetConfig, "source", source, read_text),
                                       QX_FIELD(WidgetConfig, "interval", interval, read_u32),
                                       QX_FIELD(WidgetConfig, "options", options, read_options)}};

#undef QX_FIELD

}  // namespace

// For a value that is already parsed: repeated keys can no longer be seen, and a refusal reaches
// the caller as a WidgetConfigError.
WidgetConfig read_widget_config_arg(const nlohmann::json& value) { return read_record(Reader{}, value, kWidget); }

WidgetConfig read_widget_config_text(std::string_view text) {
  // The parsed value keeps only the last of repeated keys, so repeats are noted per object while parsing.
  Repeats repeats;
  // A stack with one entry per object still being parsed, the innermost last, so keys of a nested
  // object are not mixed with those of its parent.
  std::vector<std::pair<std::set<std::string>, std::set<std::string>>> open;  // keys seen, keys repeated
  auto note = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open.emplace_back(); break;
      case json::parse_event_t::key:
        // The insert fails when the key was already seen in this object. In {"name": "a", "name":
        // "b"} the second "name" lands in the repeated set, and read_record later refuses it.
        if (!open.back().first.insert(parsed.get<std::string>()).second) {
          open.back().second.insert(parsed.get<std::string>());
        }
        break;
      case json::parse_event_t::object_end:
        // Only at its end is the finished object handed over, so this is where its address can be
        // noted. Objects without repeats get no entry.
        if (!open.back().second.empty()) repeats[parsed.get_ptr<const json::object_t*>()] = open.back().second;
        open.pop_back();
        break;
      default: break;
    }
    // Returning false would drop the element from the parsed value; this callback only watches.
    return true;
  };
  try {
    const json value = json::parse(text.begin(), text.end(), note);
    // The reader points into the local notes and the notes point into the parsed value, so both
    // have to outlive this call.
    return read_record(Reader{&repeats}, value, kWidget);
  } catch (const std::exception&) {
    // Malformed JSON ends here as a default configuration, where the argument reader above would
    // let its error through to the caller.
    return WidgetConfig{};
  }
}

}  // namespace qx::store
