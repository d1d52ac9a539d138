#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qx::json {
class Writer;
}

namespace qx::store {

enum class ChartLayout { Horizontal, Vertical };
enum class CurveType { Bump, Linear, Monotone, Step, StepBefore, StepAfter };

struct AxisOptions {
  bool hidden = false;
  bool operator==(const AxisOptions&) const = default;
};
struct Axis {
  AxisOptions x, y;
  bool operator==(const Axis&) const = default;
};
struct BarItem {
  std::string data_key;
  std::uint32_t bar_size = 0;
  std::string fill;
  bool operator==(const BarItem&) const = default;
};
struct LineItem {
  std::string data_key;
  std::string stroke;
  CurveType type = CurveType::Linear;
  bool operator==(const LineItem&) const = default;
};
struct AreaItem {
  std::string data_key;
  std::string fill;
  CurveType type = CurveType::Linear;
  bool operator==(const AreaItem&) const = default;
};
struct TableConfig {
  bool operator==(const TableConfig&) const = default;
};
struct ComposedChartConfig {
  Axis axis;
  ChartLayout layout = ChartLayout::Horizontal;
  std::string category_data_key;
  std::vector<BarItem> bars;
  std::vector<LineItem> lines;
  std::vector<AreaItem> areas;
  bool operator==(const ComposedChartConfig&) const = default;
};
struct PieChartConfig {
  std::string name_key;
  std::string data_key;
  std::uint16_t start_color_index = 0;
  bool operator==(const PieChartConfig&) const = default;
};

// Kinds in declaration order: "table", "composed", "pie".
using WidgetOptions = std::variant<TableConfig, ComposedChartConfig, PieChartConfig>;

// A dashboard widget's settings. Value-initialised, it is the default that stands in for unreadable text.
struct WidgetConfig {
  std::string name;
  std::string source;
  std::uint32_t interval = 0;
  WidgetOptions options;
  bool operator==(const WidgetConfig&) const = default;
};

// A refused configuration argument; what() is the reason ("missing field `name`", ...).
class WidgetConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the `config` argument of create_widget / update_widget_config. Throws WidgetConfigError.
WidgetConfig read_widget_config_arg(const nlohmann::json& value);
// Reads a stored `config` text; anything unreadable gives the default configuration.
WidgetConfig read_widget_config_text(std::string_view text);

// The compact form, keys in field order; the same layout is stored and nested in replies.
void write_widget_config(json::Writer& writer, const WidgetConfig& config);
std::string write_widget_config(const WidgetConfig& config);

}  // namespace qx::store
