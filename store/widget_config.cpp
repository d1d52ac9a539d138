// The widget configuration's tables for the json/ engine, plus the one piece the engine has no
// generic form for: u32 fields.
#include "store/widget_config.h"

#include "json/record.h"
#include "json/text_source.h"
#include "json/tree_source.h"

namespace qx::json {

using namespace qx::store;

namespace {

constexpr std::string_view kExpectU32 = "u32";

// Accepts whole numbers from 0 to 4294967295, whether the source delivers them as signed or
// unsigned. 4294967296 and -1 have the right type but the wrong range, so they end in the invalid
// value error. 5.0 is refused as a type even though it is whole, because the check looks at the
// number's kind and not at its fraction.
std::uint32_t read_u32(Source& s) {
  Number n = s.take_number(kExpectU32);
  if (n.kind == Number::Kind::Unsigned && n.u <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(n.u);
  if (n.kind == Number::Kind::Signed && n.i >= 0 && n.i <= 0xFFFFFFFF) return static_cast<std::uint32_t>(n.i);
  if (n.kind == Number::Kind::Float) throw s.stamp(Error::invalid_type(n.describe(), kExpectU32));
  throw s.stamp(Error::invalid_value(n.describe(), kExpectU32));
}

// The member pointer is a template argument, so neither lambda needs a capture. The field is
// required, and writing widens it to 64 bits, which cannot lose anything.
template <class R, auto M>
FieldDesc<R> u32_field(std::string_view key) {
  return {key, Presence::Required, [](Source& s, R& r) { r.*M = read_u32(s); },
          [](Writer& w, const R& r) { w.number(std::uint64_t{r.*M}); }};
}

}  // namespace

// The specialisations run from the innermost types out to WidgetConfig, since an explicit
// specialisation must be declared before any use that would instantiate the general template.
template <>
struct Describe<ChartLayout> {
  static const EnumDesc& names() {
    static constexpr std::string_view kNames[] = {"horizontal", "vertical"};
    // Names and numbers pair up by index, and the numbers are the enumerator values of
    // ChartLayout. A new layout needs an entry in both arrays and a new count below. The order of
    // the names is also their order in the refusal text.
    static constexpr int kVariants[] = {0, 1};
    static const EnumDesc d{{kNames, kVariants, 2}, kNames};
    return d;
  }
};

template <>
struct Describe<CurveType> {
  static const EnumDesc& names() {
    static constexpr std::string_view kNames[] = {"bump", "linear",     "monotone",
                                                  "step", "stepBefore", "stepAfter"};
    // Follows the declaration order of CurveType: "stepBefore" at index 4 is
    // CurveType::StepBefore. Reordering the enum alone would change what stored names mean.
    static constexpr int kVariants[] = {0, 1, 2, 3, 4, 5};
    static const EnumDesc d{{kNames, kVariants, 6}, kNames};
    return d;
  }
};

template <>
struct Describe<AxisOptions> {
  static const RecordDesc<AxisOptions>& record() {
    using F = Fields<AxisOptions>;
    // The first text is used when the value has the wrong type, the second when an array has the
    // wrong length: [] gives "invalid length 0, expected struct AxisOptions with 1 element".
    static const RecordDesc<AxisOptions> d{"struct AxisOptions",
                                           "struct AxisOptions with 1 element",
                                           {F::required<&AxisOptions::hidden>("hidden")}};
    return d;
  }
};

template <>
struct Describe<Axis> {
  static const RecordDesc<Axis>& record() {
    using F = Fields<Axis>;
    // The order of the fields is the order in which they are written and the positions they take
    // in the array form, so swapping two would change the stored layout.
    static const RecordDesc<Axis> d{"struct Axis",
                                    "struct Axis with 2 elements",
                                    {F::required<&Axis::x>("x"), F::required<&Axis::y>("y")}};
    return d;
  }
};

template <>
struct Describe<BarItem> {
  static const RecordDesc<BarItem>& record() {
    using F = Fields<BarItem>;
    // The element count in the second text is typed by hand and has to follow the field list.
    // barSize goes through u32_field to get the 32-bit range check.
    static const RecordDesc<BarItem> d{
        "struct BarItem",
        "struct BarItem with 3 elements",
        {F::required<&BarItem::data_key>("dataKey"), u32_field<BarItem, &BarItem::bar_size>("barSize"),
         F::required<&BarItem::fill>("fill")}};
    return d;
  }
};

template <>
struct Describe<LineItem> {
  static const RecordDesc<LineItem>& record() {
    using F = Fields<LineItem>;
    // The curve type is matched by name, case included, through the CurveType table above.
    static const RecordDesc<LineItem> d{
        "struct LineItem",
        "struct LineItem with 3 elements",
        {F::required<&LineItem::data_key>("dataKey"), F::required<&LineItem::stroke>("stroke"),
         F::required<&LineItem::type>("type")}};
    return d;
  }
};

template <>
struct Describe<AreaItem> {
  static const RecordDesc<AreaItem>& record() {
    using F = Fields<AreaItem>;
    static const RecordDesc<AreaItem> d{
        "struct AreaItem",
        "struct AreaItem with 3 elements",
        {F::required<&AreaItem::data_key>("dataKey"), F::required<&AreaItem::fill>("fill"),
         F::required<&AreaItem::type>("type")}};
    return d;
  }
};

template <>
struct Describe<TableConfig> {
  static const RecordDesc<TableConfig>& record() {
    // With no fields, both {} and [] are accepted, but [1] is refused because it has an element
    // too many.
    static const RecordDesc<TableConfig> d{"struct TableConfig", "struct TableConfig with 0 elements", {}};
    return d;
  }
};

template <>
struct Describe<ComposedChartConfig> {
  static const RecordDesc<ComposedChartConfig>& record() {
    using R = ComposedChartConfig;
    using F = Fields<R>;
    // The three series are required too, though each may be empty; an empty one is written as []
    // and not left out.
    static const RecordDesc<R> d{
        "struct ComposedChartConfig",
        "struct ComposedChartConfig with 6 elements",
        {F::required<&R::axis>("axis"), F::required<&R::layout>("layout"),
         F::required<&R::category_data_key>("categoryDataKey"), list_field<R, &R::bars>("bars"),
         list_field<R, &R::lines>("lines"), list_field<R, &R::areas>("areas")}};
    return d;
  }
};

template <>
struct Describe<PieChartConfig> {
  static const RecordDesc<PieChartConfig>& record() {
    using R = PieChartConfig;
    using F = Fields<R>;
    // startColorIndex is 16 bits wide, which the generic field handles, so u32_field is not
    // needed: 65536 is refused with "expected u16".
    static const RecordDesc<R> d{"struct PieChartConfig",
                                 "struct PieChartConfig with 3 elements",
                                 {F::required<&R::name_key>("nameKey"), F::required<&R::data_key>("dataKey"),
                                  F::required<&R::start_color_index>("startColorIndex")}};
    return d;
  }
};

// {"type":kind,"config":record}; a table's empty record is still written as "config":{}.
template <>
struct Describe<WidgetOptions> {
  static const TaggedDesc& tagged() {
    static constexpr std::string_view kNames[] = {"table", "composed", "pie"};
    // These are the positions of the alternatives in the WidgetOptions variant: 0 is TableConfig,
    // 1 ComposedChartConfig and 2 PieChartConfig. Reordering the variant without this table would
    // tie a name to the wrong record.
    static constexpr int kVariants[] = {0, 1, 2};
    static constexpr std::string_view kUnit[] = {"", "", ""};
    static const TaggedDesc d{
        "adjacently tagged enum WidgetOptions", {kNames, kVariants, 3}, kNames, kUnit, "config"};
    return d;
  }
};

template <>
struct Describe<WidgetConfig> {
  static const RecordDesc<WidgetConfig>& record() {
    using R = WidgetConfig;
    using F = Fields<R>;
    // Missing fields are reported in this order, so an empty object is refused for its name first.
    static const RecordDesc<R> d{
        "struct WidgetConfig",
        "struct WidgetConfig with 4 elements",
        {F::required<&R::name>("name"), F::required<&R::source>("source"),
         u32_field<R, &R::interval>("interval"), F::required<&R::options>("options")}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::store {

WidgetConfig read_widget_config_arg(const nlohmann::json& value) {
  try {
    json::TreeSource source(json::Form::Parsed, value);
    return json::read_value<WidgetConfig>(source);
  } catch (const json::Error& e) {
    // Turns the engine's error into the store's own type with the text unchanged, so callers need
    // not know about json::Error.
    throw WidgetConfigError(e.what());
  }
}

WidgetConfig read_widget_config_text(std::string_view text) {
  try {
    json::TextSource source(text);
    WidgetConfig config = json::read_value<WidgetConfig>(source);
    // Must run before the result is returned: reading stops at the end of the first value, and
    // this call refuses whatever follows it, such as a second document.
    source.finish();
    return config;
  } catch (const json::Error&) {
    // Returns a fresh default instead of the partly read value, so a late error leaves no early
    // fields behind.
    return WidgetConfig{};
  }
}

// Writes into the caller's writer, which lets a configuration be nested inside a larger reply
// without building a separate string.
void write_widget_config(json::Writer& writer, const WidgetConfig& config) {
  json::write_value(writer, config);
}

std::string write_widget_config(const WidgetConfig& config) {
  std::string out;
  // The writer fills out directly, so out has to be declared before it and is complete once the
  // call below returns.
  json::Writer writer(out);
  write_widget_config(writer, config);
  return out;
}

}  // namespace qx::store
