/*
 * Pins down which widget configurations are accepted, the exact refusal texts and the exact
 * written layout. Most cases start from one complete composed chart, change a single place in it
 * and pass the result to the argument reader. That reader reports its reason, whereas the
 * stored-text reader answers unreadable input with the default configuration, so the two are
 * tested separately. The writer is checked byte for byte.
 */
#include "store/widget_config.h"

#include <gtest/gtest.h>

namespace qx::store {
namespace {

using nlohmann::json;

// Written exactly as the writer lays it out, with keys in field order and no spaces, because it
// serves both as input and as expected output. Reformatting it would break the layout test.
const char* const kComposed =
    R"({"name":"t","source":"select 1","interval":20,"options":{"type":"composed","config":{)"
    R"("axis":{"x":{"hidden":false},"y":{"hidden":true}},"layout":"horizontal","categoryDataKey":"k",)"
    R"("bars":[{"dataKey":"a","barSize":20,"fill":"#fff"}],"lines":[{"dataKey":"b","stroke":"#000","type":"stepAfter"}],)"
    R"("areas":[{"dataKey":"c","fill":"red","type":"bump"}]}}})";

// `base` with the value at `pointer` replaced (or removed when `value` is nullopt text "<remove>").
json with(const char* base, const std::string& pointer, const char* value) {
  json doc = json::parse(base);
  const json::json_pointer ptr(pointer);
  // The marker is not valid JSON, so it cannot clash with a real replacement value. Erasing goes
  // through the parent by key, which works for object members but not for array elements.
  if (std::string(value) == "<remove>") {
    doc[ptr.parent_pointer()].erase(ptr.back());
  } else {
    doc[ptr] = json::parse(value);
  }
  return doc;
}

std::string refusal(const json& arg) {
  try {
    read_widget_config_arg(arg);
  } catch (const WidgetConfigError& e) {
    return e.what();
  }
  // Lets accepted input sit in the same table as refusals, since no refusal text looks like this.
  return "<accepted>";
}

TEST(WidgetConfigArgument, RefusalTexts) {
  const std::string curves = "one of `bump`, `linear`, `monotone`, `step`, `stepBefore`, `stepAfter`";
  // Each case holds a pointer, a JSON text and the expected outcome. An empty pointer makes the
  // text the whole argument; otherwise it replaces that one place in kComposed. Records may also
  // come as arrays matched by position, so [true] is a valid axis while [] is refused for its
  // length. When several fields are missing, the first in field order is named:
  // {"name":"a","source":"b"} lacks both interval and options and reports interval.
  const std::tuple<std::string, const char*, std::string> cases[] = {
      {"", R"({})", "missing field `name`"},
      {"", R"({"name":"a","source":"b"})", "missing field `interval`"},
      {"", R"("x")", "invalid type: string \"x\", expected struct WidgetConfig"},
      {"", R"(["n"])", "invalid length 1, expected struct WidgetConfig with 4 elements"},
      {"/name", "null", "invalid type: null, expected a string"},
      {"/source", "5", "invalid type: integer `5`, expected a string"},
      {"/name", "<remove>", "missing field `name`"},
      {"/interval", "4294967295", "<accepted>"},
      {"/interval", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"/interval", "-1", "invalid value: integer `-1`, expected u32"},
      {"/interval", "5.0", "invalid type: floating point `5.0`, expected u32"},
      {"/interval", "0.25", "invalid type: floating point `0.25`, expected u32"},
      {"/interval", "\"x\"", "invalid type: string \"x\", expected u32"},
      {"/interval", "true", "invalid type: boolean `true`, expected u32"},
      {"/options", "5", "invalid type: integer `5`, expected adjacently tagged enum WidgetOptions"},
      {"/options", "[]", "invalid length 0, expected adjacently tagged enum WidgetOptions"},
      {"/options", R"(["table",{},1])", "invalid length 3, expected fewer elements in array"},
      {"/options", R"(["table",[]])", "<accepted>"},
      {"/options", R"(["table",[1]])", "invalid length 1, expected fewer elements in array"},
      {"/options", R"({"config":{}})", "missing field `type`"},
      {"/options", R"({})", "missing field `type`"},
      {"/options", R"({"type":"table"})", "missing field `config`"},
      {"/options", R"({"config":{},"type":"table","extra":1})", "<accepted>"},
      {"/options/type", R"("chart")", "unknown variant `chart`, expected one of `table`, `composed`, `pie`"},
      {"/options/type", R"({"composed":null})", "<accepted>"},
      {"/options/type", R"({"composed":1})", "invalid type: integer `1`, expected unit"},
      {"/options/type", R"({"a":null,"b":null})", "invalid value: map, expected map with a single key"},
      {"/options/type", "[]", "invalid type: sequence, expected string or map"},
      {"/options/config", "[]", "invalid length 0, expected struct ComposedChartConfig with 6 elements"},
      {"/options/config/layout", R"("Horizontal")",
       "unknown variant `Horizontal`, expected `horizontal` or `vertical`"},
      {"/options/config/axis/x", "[]", "invalid length 0, expected struct AxisOptions with 1 element"},
      {"/options/config/axis/x", "[true]", "<accepted>"},
      {"/options/config/axis/y/hidden", R"("yes")", "invalid type: string \"yes\", expected a boolean"},
      {"/options/config/axis", "null", "invalid type: null, expected struct Axis"},
      {"/options/config/bars", "{}", "invalid type: map, expected a sequence"},
      {"/options/config/bars/0", R"(["a",1])", "invalid length 2, expected struct BarItem with 3 elements"},
      {"/options/config/bars/0/barSize", "-3", "invalid value: integer `-3`, expected u32"},
      {"/options/config/lines/0/type", R"("curvy")", "unknown variant `curvy`, expected " + curves},
      {"/options/config/areas/0/type", R"("Linear")", "unknown variant `Linear`, expected " + curves},
      {"/options/config/areas/0/fill", "<remove>", "missing field `fill`"},
  };
  for (const auto& [pointer, value, expected] : cases) {
    const json arg = pointer.empty() ? json::parse(value) : with(kComposed, pointer, value);
    EXPECT_EQ(refusal(arg), expected) << pointer << " = " << value;
  }
}

TEST(WidgetConfigArgument, PieLimitsAndNameObjects) {
  // The kind is given here as an object with a single key and a null value, the other accepted
  // spelling of "type":"pie".
  const char* pie = R"({"name":"p","source":"s","interval":0,"options":{"type":{"pie":null},)"
                    R"("config":{"nameKey":"n","dataKey":"d","startColorIndex":65535}}})";
  WidgetConfig config = read_widget_config_arg(json::parse(pie));
  ASSERT_TRUE(std::holds_alternative<PieChartConfig>(config.options));
  // 65535 is the largest value a 16-bit field holds, so one more must be refused instead of
  // wrapping to 0.
  EXPECT_EQ(std::get<PieChartConfig>(config.options).start_color_index, 65535);
  EXPECT_EQ(refusal(with(pie, "/options/config/startColorIndex", "65536")),
            "invalid value: integer `65536`, expected u16");
}

TEST(WidgetConfigArgument, UnknownKeysAreDroppedAndTheStoredLayoutIsFixed) {
  json arg = json::parse(kComposed);
  // Adds unknown keys at three depths, holding an object, a string and a null, to show that they
  // are dropped inside nested records and list items as well as at the top.
  arg["extra"] = {{"deep", 1}};
  arg["options"]["config"]["axis"]["x"]["colour"] = "blue";
  arg["options"]["config"]["bars"][0]["note"] = nullptr;
  const WidgetConfig config = read_widget_config_arg(arg);
  EXPECT_EQ(write_widget_config(config), kComposed);
  // The text reader must agree with the tree reader on the same settings.
  EXPECT_EQ(read_widget_config_text(kComposed), config);
}

TEST(WidgetConfigWriter, EmptySeriesAndEscapes) {
  WidgetConfig config;
  config.name = "q\"\\\t\x1f/\xc3\xa9";
  config.options = ComposedChartConfig{};
  // The expected text is split around the UTF-8 bytes because a raw literal would keep \xc3 as
  // four plain characters.
  EXPECT_EQ(
      write_widget_config(config),
      R"({"name":"q\"\\\t\u001f/)"
      "\xc3\xa9"
      R"(","source":"","interval":0,"options":{"type":"composed","config":{"axis":{"x":{"hidden":false},)"
      R"("y":{"hidden":false}},"layout":"horizontal","categoryDataKey":"","bars":[],"lines":[],"areas":[]}}})");
  // The first variant alternative is the table, so a value-initialised configuration is written as
  // one.
  EXPECT_EQ(write_widget_config(WidgetConfig{}),
            R"({"name":"","source":"","interval":0,"options":{"type":"table","config":{}}})");
}

TEST(WidgetConfigStoredText, AnythingUnreadableIsTheDefault) {
  const std::string good = kComposed;
  // Covers empty text, a wrong type, a cut-off end, trailing content, repeated keys and a missing
  // field. Repeats can only be tested on text, because a parsed nlohmann object keeps one value
  // per key.
  const std::string unreadable[] = {
      "",
      "null",
      good.substr(0, good.size() - 1),
      good + " x",
      good + good,
      R"({"name":"a","name":"b","source":"","interval":0,"options":{"type":"table","config":{}}})",
      R"({"name":"a","source":"","interval":0})",
      // A repeat inside a "config" that is held until its "type" is known.
      R"({"name":"a","source":"","interval":0,"options":{"config":{"nameKey":"n","nameKey":"m","dataKey":"d",)"
      R"("startColorIndex":1},"type":"pie"}})",
      R"({"name":"a","source":"","interval":0,"options":{"type":"table","config":{}},"interval":1})",
  };
  // Comparing with a whole default also shows that nothing read before the error survives, such as
  // the name "a".
  for (const auto& text : unreadable) EXPECT_EQ(read_widget_config_text(text), WidgetConfig{}) << text;

  // Whitespace around the document is allowed, unlike the trailing "x" above.
  EXPECT_NE(read_widget_config_text(" \t\r\n" + good + "\n"), WidgetConfig{});
  // Repeats inside values that no record knows are skipped with them.
  const WidgetConfig skipped = read_widget_config_text(
      R"({"x":{"k":1,"k":2},"name":"a","source":"","interval":0,"options":{"type":"table","config":{}}})");
  EXPECT_EQ(skipped.name, "a");
}

}  // namespace
}  // namespace qx::store
