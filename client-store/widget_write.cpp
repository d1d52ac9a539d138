/*
 * Turns a widget's configuration into JSON. widget_config_json writes the common members, then
 * std::visit picks the OptionsJson overload for the alternative held in the options, which returns
 * a "type" tag beside a "config" object. write_widget_config hands the same tree to compact for
 * the string form. The ordered JSON type keeps members as they are added, so moving an assignment
 * changes the output.
 */
#include "client-store/record.h"
#include "client-store/widget_config.h"

namespace qx::store {
namespace {

using ojson = nlohmann::ordered_json;

const char* layout_name(ChartLayout layout) { return layout == ChartLayout::Horizontal ? "horizontal" : "vertical"; }

const char* curve_name(CurveType type) {
  // Indexed by the enumerator's value, so the names must follow CurveType's order (value 3 gives
  // "step") and a type must lie in 0 to 5.
  static constexpr const char* kNames[] = {"bump", "linear", "monotone", "step", "stepBefore", "stepAfter"};
  return kNames[static_cast<int>(type)];
}

ojson axis_json(const Axis& axis) { return {{"x", {{"hidden", axis.x.hidden}}}, {"y", {{"hidden", axis.y.hidden}}}}; }

struct OptionsJson {
  ojson operator()(const TableConfig&) const { return {{"type", "table"}, {"config", ojson::object()}}; }

  ojson operator()(const ComposedChartConfig& c) const {
    // Made arrays up front: a chart without bars then writes [], where a default-constructed value
    // would write null.
    ojson bars = ojson::array(), lines = ojson::array(), areas = ojson::array();
    for (const auto& b : c.bars) bars.push_back({{"dataKey", b.data_key}, {"barSize", b.bar_size}, {"fill", b.fill}});
    for (const auto& l : c.lines) {
      lines.push_back({{"dataKey", l.data_key}, {"stroke", l.stroke}, {"type", curve_name(l.type)}});
    }
    for (const auto& a : c.areas) {
      areas.push_back({{"dataKey", a.data_key}, {"fill", a.fill}, {"type", curve_name(a.type)}});
    }
    ojson config = ojson::object();
    config["axis"] = axis_json(c.axis);
    config["layout"] = layout_name(c.layout);
    config["categoryDataKey"] = c.category_data_key;
    config["bars"] = std::move(bars);
    config["lines"] = std::move(lines);
    config["areas"] = std::move(areas);
    return {{"type", "composed"}, {"config", std::move(config)}};
  }

  ojson operator()(const PieChartConfig& p) const {
    ojson config = ojson::object();
    config["nameKey"] = p.name_key;
    config["dataKey"] = p.data_key;
    config["startColorIndex"] = p.start_color_index;
    return {{"type", "pie"}, {"config", std::move(config)}};
  }
};

}  // namespace

nlohmann::ordered_json widget_config_json(const WidgetConfig& config) {
  ojson out = ojson::object();
  out["name"] = config.name;
  out["source"] = config.source;
  out["interval"] = config.interval;
  // Each alternative of the variant needs an overload in OptionsJson, or this does not compile.
  out["options"] = std::visit(OptionsJson{}, config.options);
  return out;
}

std::string write_widget_config(const WidgetConfig& config) { return compact(widget_config_json(config)); }

}  // namespace qx::store
