#pragma once
// How SQL Server columns and cells become Columns and SqlValues.

#include <cstdint>
#include <string>
#include <vector>

#include "db/result_names.h"
#include "result/value.h"
#include "tds/codec.h"
#include "tds/types.h"

namespace qx::db {

// The `datatype` text of a column type category (0..34).
std::string mssql_type_name(tds::Category category);

// One Column per result column: its name and the `datatype` text of its type.
std::vector<Column> mssql_columns(const std::vector<tds::ColumnInfo>& columns);

// Numbers and booleans keep their binary form; decimals, GUIDs, dates and times become their texts.
SqlValue mssql_cell_value(tds::Cell cell);

// The text forms, exposed for their tests.
std::string mssql_decimal_text(const tds::Decimal& value);
std::string mssql_date_text(std::int32_t days);    // days since 0001-01-01
std::string mssql_time_text(std::uint64_t nanos);  // since midnight
std::string mssql_guid_text(const tds::Guid& guid);

}  // namespace qx::db
