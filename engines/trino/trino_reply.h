#pragma once
// The reply document of the Trino and Presto statement protocol and the conversion of its rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpsql/json_reply.h"
#include "json/source.h"
#include "result/value.h"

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

// Where a statement's rows go while its replies are read, in place of each reply's data.
struct TrinoRowStream {
  result::RowSink* sink = nullptr;
  std::optional<std::vector<TrinoColumn>> columns;  // the statement's, fixed from the first rows on
  bool first = true;                                // the reply being read is the statement's first
  bool begun = false;                               // sink.begin() was called
  std::optional<std::string> failure;               // the first varbinary cell that is no Base64 text
};

struct TrinoQueryResponse {
  std::optional<std::string> next_uri;
  std::optional<std::vector<TrinoColumn>> columns;
  // Cells as read: everything but strings in varbinary columns is already final (see trino_convert_page).
  std::optional<result::RowList> data;
  TrinoQueryStats stats;
  std::optional<TrinoQueryError> error;
  std::optional<std::uint64_t> update_count;
  // Set before the read: rows whose columns are known by then go there, not into data.
  TrinoRowStream* stream = nullptr;
};

// Reads one reply body by the strict reader's rules. Throws json::Error.
TrinoQueryResponse read_trino_reply(std::string_view body);
// The same from a source (a body read while it arrives), the rows into `stream` where there is one; what
// follows the value is the caller's.
TrinoQueryResponse read_trino_reply(json::Source& s, TrinoRowStream* stream = nullptr);

// The result's columns: the names, and the types in lower case.
std::vector<result::Column> trino_result_columns(const std::vector<TrinoColumn>& columns);

// "{errorName}: {message} ({errorType})".
std::string fmt_query_error(const TrinoQueryError& error);

// Converts the rows of one reply in place with the stored columns: a string in a column whose type is exactly
// "varbinary" becomes the bytes of its Base64 text. Returns the decoder's message for a string that is not
// Base64 (the statement then fails), else nullopt.
std::optional<std::string> trino_convert_page(result::RowList& page, const std::vector<TrinoColumn>& columns);

}  // namespace qx::engines
