/*
 * Builds the name tables of the connection kinds at compile time and serves them to the JSON
 * reader and to the name lookups. A kind's number is its index in kKindNames, with the SQL kinds
 * first, so the SQL-only enumeration can use the front of the same table. Reading goes through a
 * second, longer table that also holds the former names.
 */
#include <array>

#include "settings/describe.h"
#include "settings/read.h"

namespace qx::settings {

namespace {

#define QX_KIND_NAME(kind, name) name,
constexpr std::array<std::string_view, kConnectionKindCount> kKindNames = {
    QX_SQL_CONNECTION_KINDS(QX_KIND_NAME) QX_KEY_VALUE_CONNECTION_KINDS(QX_KIND_NAME)};
#undef QX_KIND_NAME

// Reading also accepts two former names, listed in the unknown-variant text before the kind they select.
struct AcceptedKinds {
  std::array<std::string_view, kConnectionKindCount + 2> names;
  std::array<int, kConnectionKindCount + 2> kinds;
};

// A former name takes the slot just before the current one and both store the same kind number.
// With Turso as kind 16, slot 16 is "LibSQL" and slot 17 "Turso", both mapped to 16. From there on
// slot and kind number differ, which is why kinds is kept beside names.
constexpr AcceptedKinds accepted_kinds() {
  AcceptedKinds a{};
  std::size_t n = 0;
  for (std::size_t k = 0; k < kConnectionKindCount; ++k) {
    auto kind = static_cast<ConnectionKind>(k);
    if (kind == ConnectionKind::Turso || kind == ConnectionKind::Rqlite) {
      a.names[n] = kind == ConnectionKind::Turso ? "LibSQL" : "Velobase";
      a.kinds[n++] = static_cast<int>(k);
    }
    a.names[n] = kKindNames[k];
    a.kinds[n++] = static_cast<int>(k);
  }
  return a;
}
constexpr AcceptedKinds kAccepted = accepted_kinds();

constexpr std::array<int, kSqlDatabaseKindCount> kSqlKinds = [] {
  std::array<int, kSqlDatabaseKindCount> kinds{};
  for (std::size_t k = 0; k < kSqlDatabaseKindCount; ++k) kinds[k] = static_cast<int>(k);
  return kinds;
}();

const json::VariantNames& kind_names() {
  static const json::VariantNames names{kAccepted.names, kAccepted.kinds, kConnectionKindCount};
  return names;
}

}  // namespace

std::string_view connection_kind_name(ConnectionKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::string_view sql_database_kind_name(SqlDatabaseKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

ConnectionKind connection_kind_from_str(std::string_view name) {
  return static_cast<ConnectionKind>(kind_names().by_name(name));
}

}  // namespace qx::settings

namespace qx::json {

const TaggedDesc& Describe<settings::ConnectionConfig>::tagged() {
  static constexpr std::string_view kUnit[settings::kConnectionKindCount] = {};
  static const TaggedDesc d{"adjacently tagged enum ConnectionConfig", settings::kind_names(),
                            settings::kKindNames, kUnit};
  return d;
}

// The span stops after the SQL names of kKindNames, so key-value kinds and former names are
// refused here.
const EnumDesc& Describe<settings::SqlDatabaseKind>::names() {
  static const std::span<const std::string_view> sql_names(settings::kKindNames.data(),
                                                           settings::kSqlDatabaseKindCount);
  static const EnumDesc d{{sql_names, settings::kSqlKinds, settings::kSqlDatabaseKindCount}, sql_names};
  return d;
}

}  // namespace qx::json
