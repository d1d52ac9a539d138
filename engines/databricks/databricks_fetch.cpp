// The rows of a finished operation: its metadata (from the direct results, the first page or
// GetResultSetMetadata), the result formats refused, then page after page decoded into rows.

#include "engines/databricks/databricks_client.h"

namespace qx::engines {
namespace {

// Sent when the client asks for the first page itself; once any page is in hand, including one
// from the direct results, requests send kFetchNext.
constexpr std::int32_t kFetchFirst = 4;
constexpr std::int32_t kFetchNext = 0;

// Only 0 and 1 pass. The unsigned cast folds negative codes into large ones, so -1 becomes
// 4294967295 and counts as a failure.
bool failed_code(std::int32_t code) {
  return static_cast<std::uint32_t>(code) >= 2;
}

// The handle is held by reference across the await, so the caller must keep it alive until the
// page arrives; fetch_result_set keeps its own copy for this.
asio::awaitable<tcli::TFetchResultsResp> fetch_page(DatabricksClient& client,
                                                    const tcli::TOperationHandle& handle,
                                                    std::int32_t orientation, bool include_metadata) {
  tcli::TFetchResultsReq request;
  request.operation_handle = handle;
  request.orientation = orientation;
  request.max_rows = kDatabricksMaxRows;
  if (include_metadata) request.include_result_set_metadata = true;
  auto calling = databricks_call(client.session.transport, "FetchResults", std::move(request),
                                 &tcli::read_fetch_results_resp);
  co_return co_await std::move(calling);
}

// The primitive type id of schema column c's first entry, when it has one.
std::optional<std::int32_t> known_type(const std::vector<tcli::TColumnDesc>& schema, std::size_t c) {
  // A row set may have more columns than the schema. Such a column, or one whose entry is a word,
  // gets no type id, and cell_of then leaves its values at the width they are held in.
  if (c >= schema.size() || schema[c].types.empty()) return std::nullopt;
  if (const auto* id = std::get_if<std::int32_t>(&schema[c].types.front())) return *id;
  return std::nullopt;
}

bool is_null(const std::string& nulls, std::size_t r) {
  // One bit per row, lowest bit first: row 10 is bit 2 of byte 1. Rows past the end of the bitmap
  // count as not null, so it may be shorter than the column.
  const std::size_t byte = r / 8;
  return byte < nulls.size() && ((static_cast<std::uint8_t>(nulls[byte]) >> (r % 8)) & 1) != 0;
}

// Cell r of one column; a column shorter than the first gives Null for the cells it lacks.
result::SqlValue cell_of(tcli::TColumn& column, std::size_t r, std::optional<std::int32_t> type) {
  return std::visit(
      [&](auto& values) -> result::SqlValue {
        using V = typename std::remove_cvref_t<decltype(values)>::value_type;
        // The length test must come first, since values[r] below is unchecked.
        if (r >= values.size() || is_null(column.nulls, r)) return {};
        if constexpr (std::is_same_v<V, bool>) {
          // vector<bool> yields a proxy object, so the cast makes a real bool for the SqlValue.
          return static_cast<bool>(values[r]);
        } else if constexpr (std::is_same_v<V, std::int32_t>) {
          // Three integer widths share the 32-bit vector, so only the schema's type id can restore
          // the narrower ones.
          if (type == 1) return static_cast<std::int8_t>(values[r]);
          if (type == 2) return static_cast<std::int16_t>(values[r]);
          return values[r];
        } else if constexpr (std::is_same_v<V, double>) {
          if (type == 5) return static_cast<float>(values[r]);
          return values[r];
        } else {
          // Moving empties the cell in the page, so each cell can be read only once.
          return std::move(values[r]);
        }
      },
      column.values);
}

}  // namespace

// Gives one column per schema entry, in schema order. Only the first type entry is used: an id is
// turned into its name, a word is taken as it stands, and an empty list leaves "UNKNOWN".
std::vector<result::Column> columns_from_schema(const std::vector<tcli::TColumnDesc>& schema) {
  std::vector<result::Column> columns;
  columns.reserve(schema.size());
  for (const auto& c : schema) {
    std::string type = "UNKNOWN";
    if (!c.types.empty()) {
      const auto& entry = c.types.front();
      if (const auto* id = std::get_if<std::int32_t>(&entry)) {
        type = std::string(tcli::type_id_name(*id));
      } else {
        type = std::get<std::string>(entry);
      }
    }
    columns.push_back({c.column_name, std::move(type)});
  }
  return columns;
}

// Hands one page's rows to the sink and returns whether another page follows. The page is taken by
// value because its cells are moved out. All checks come before the first value, so a refused page
// adds no rows.
bool decode_row_set(const std::vector<tcli::TColumnDesc>& schema, tcli::TFetchResultsResp page,
                    result::RowSink& rows) {
  if (failed_code(page.status.status_code))
    throw DatabricksError::status(page.status.status_code,
                                  thrift_status_error(page.status, "FetchResults failed"));
  if (!page.results) throw DatabricksError::operation_failed("No row set returned from fetch");
  auto& set = *page.results;
  // These rows cannot be decoded here; going on would silently lose them.
  if (!set.arrow_batches.empty())
    throw DatabricksError::unsupported_result_format(
        "Arrow IPC result format is not supported; disable Arrow results on the cluster");
  // An absent flag counts as the last page, which ends the caller's loop.
  const bool more = page.has_more_rows.value_or(false);
  if (!set.columns) {
    for (auto& row : set.rows) {
      for (auto& value : row) rows.value(std::move(value));
      rows.end_row();
    }
    return more;
  }
  auto& columns = *set.columns;
  // Without a column there is no row count to take, and front() on an empty vector is undefined.
  if (columns.empty()) return more;
  std::vector<std::optional<std::int32_t>> types(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) types[c] = known_type(schema, c);
  const std::size_t n = columns.front().size();
  // Turns columns into rows: columns {1, 2} and {a, b} reach the sink as 1, a, end of row, 2, b,
  // end of row.
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) rows.value(cell_of(columns[c], r, types[c]));
    rows.end_row();
  }
  return more;
}

// Both optionals may be empty; whatever is lacking is fetched. The sink is used by reference until
// the coroutine ends, so it must outlive the await.
asio::awaitable<std::vector<result::Column>> fetch_result_set(
    DatabricksClient& client, tcli::TOperationHandle handle,
    std::optional<tcli::TGetResultSetMetadataResp> metadata, std::optional<tcli::TFetchResultsResp> page,
    result::RowSink& rows) {
  if (!metadata && page && page->result_set_metadata)
    metadata = std::exchange(page->result_set_metadata, std::nullopt);
  // One request brings both the metadata and the first rows. The page is kept and decoded below,
  // so it is not fetched again.
  if (!metadata && !page) {
    auto fetching = fetch_page(client, handle, kFetchFirst, true);
    page = co_await std::move(fetching);
    if (page->result_set_metadata) metadata = std::exchange(page->result_set_metadata, std::nullopt);
  }
  // Reached when neither the caller nor a page supplied metadata, at the cost of one more call.
  if (!metadata) {
    auto reading =
        databricks_call(client.session.transport, "GetResultSetMetadata",
                        tcli::TGetResultSetMetadataReq{handle}, &tcli::read_result_set_metadata_resp);
    metadata = co_await std::move(reading);
  }
  const auto& status = metadata->status;
  if (failed_code(status.status_code))
    throw DatabricksError::status(status.status_code,
                                  thrift_status_error(status, "GetResultSetMetadata failed"));
  // Refused before rows.begin, so the sink has seen nothing yet. An absent format passes, and
  // decode_row_set still refuses Arrow batches page by page.
  if (metadata->result_format && (*metadata->result_format == 0 || *metadata->result_format == 3))
    throw DatabricksError::unsupported_result_format(
        "result format " + std::to_string(*metadata->result_format) +
        " is not supported; disable Arrow results on the cluster");
  if (!metadata->schema) throw DatabricksError::operation_failed("No schema returned from metadata");
  const auto& schema = *metadata->schema;

  std::vector<result::Column> columns = columns_from_schema(schema);
  // Called once, before any value, even when no rows follow.
  rows.begin(columns);
  std::int32_t orientation = kFetchFirst;
  bool done = false;
  if (page) {
    // Moved out so that the page's buffers are freed once its rows are handed over.
    done = !decode_row_set(schema, std::move(*std::exchange(page, std::nullopt)), rows);
    orientation = kFetchNext;
  }
  // Only the has_more_rows flag ends the loop: a page with no rows but the flag set leads to
  // another fetch.
  while (!done) {
    auto fetching = fetch_page(client, handle, orientation, false);
    done = !decode_row_set(schema, co_await std::move(fetching), rows);
    orientation = kFetchNext;
  }
  co_return columns;
}

}  // namespace qx::engines
