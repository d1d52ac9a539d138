#pragma once
// The reply document of the Trino and Presto statement protocol and the conversion of its rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/value.h"
#include "json/source.h"

namespace qx::engines {

struct TrinoColumn {
  std::string name;
  std::string type;
};

struct TrinoFailureInfo {
  std::string type;
  std::optional<std::string> message;
};

struct TrinoQueryError {
  std::string error_name;
  std::int32_t error_code = 0;
  std::string error_type;
  std::string message;
  std::optional<TrinoFailureInfo> failure_info;
};

struct TrinoQueryStats {
  std::optional<std::uint64_t> elapsed_time_millis;
};

struct TrinoQueryResponse {
  std::optional<std::string> next_uri;
  std::optional<std::vector<TrinoColumn>> columns;
  // Cells as read: everything but strings in varbinary columns is already final (see trino_convert_page).
  std::optional<db::RowList> data;
  TrinoQueryStats stats;
  std::optional<TrinoQueryError> error;
  std::optional<std::uint64_t> update_count;
};

// Reads one reply body by the strict reader's rules. Throws json::Error.
TrinoQueryResponse read_trino_reply(std::string_view body);
// The same from a source (a body read while it arrives); what follows the value is the caller's.
TrinoQueryResponse read_trino_reply(json::Source& s);

// "{errorName}: {message} ({errorType})".
std::string fmt_query_error(const TrinoQueryError& error);

// Converts the rows of one reply in place with the stored columns: a string in a column whose type is exactly
// "varbinary" becomes the bytes of its Base64 text. Returns the decoder's message for a string that is not
// Base64 (the statement then fails), else nullopt.
std::optional<std::string> trino_convert_page(db::RowList& page, const std::vector<TrinoColumn>& columns);

}  // namespace qx::engines
