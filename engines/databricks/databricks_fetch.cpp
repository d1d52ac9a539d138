// The rows of a finished operation: its metadata (from the direct results, the first page or
// GetResultSetMetadata), the result formats refused, then page after page decoded into rows.

#include "engines/databricks/databricks_client.h"

namespace qx::engines {
namespace {

constexpr std::int32_t kFetchFirst = 4;
constexpr std::int32_t kFetchNext = 0;

bool failed_code(std::int32_t code) { return static_cast<std::uint32_t>(code) >= 2; }

asio::awaitable<tcli::TFetchResultsResp> fetch_page(DatabricksClient& client, const tcli::TOperationHandle& handle,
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
  if (c >= schema.size() || schema[c].types.empty()) return std::nullopt;
  if (const auto* id = std::get_if<std::int32_t>(&schema[c].types.front())) return *id;
  return std::nullopt;
}

bool is_null(const std::string& nulls, std::size_t r) {
  const std::size_t byte = r / 8;
  return byte < nulls.size() && ((static_cast<std::uint8_t>(nulls[byte]) >> (r % 8)) & 1) != 0;
}

// Appends cell c of every row from one column; a column shorter than the first gives Null for the cells
// it lacks.
void append_column(db::RowList& rows, tcli::TColumn& column, std::optional<std::int32_t> type) {
  const std::size_t n = rows.size();
  std::visit(
      [&](auto& values) {
        using V = typename std::remove_cvref_t<decltype(values)>::value_type;
        for (std::size_t r = 0; r < n; ++r) {
          if (r >= values.size() || is_null(column.nulls, r)) {
            rows[r].emplace_back();
            continue;
          }
          if constexpr (std::is_same_v<V, bool>) {
            rows[r].emplace_back(static_cast<bool>(values[r]));
          } else if constexpr (std::is_same_v<V, std::int32_t>) {
            if (type == 1) {
              rows[r].emplace_back(static_cast<std::int8_t>(values[r]));
            } else if (type == 2) {
              rows[r].emplace_back(static_cast<std::int16_t>(values[r]));
            } else {
              rows[r].emplace_back(values[r]);
            }
          } else if constexpr (std::is_same_v<V, double>) {
            if (type == 5) {
              rows[r].emplace_back(static_cast<float>(values[r]));
            } else {
              rows[r].emplace_back(values[r]);
            }
          } else {
            rows[r].emplace_back(std::move(values[r]));
          }
        }
      },
      column.values);
}

}  // namespace

std::vector<db::Column> columns_from_schema(const std::vector<tcli::TColumnDesc>& schema) {
  std::vector<db::Column> columns;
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

DecodedPage decode_row_set(const std::vector<tcli::TColumnDesc>& schema, tcli::TFetchResultsResp page) {
  if (failed_code(page.status.status_code))
    throw DatabricksError::status(page.status.status_code, thrift_status_error(page.status, "FetchResults failed"));
  if (!page.results) throw DatabricksError::operation_failed("No row set returned from fetch");
  auto& set = *page.results;
  if (!set.arrow_batches.empty())
    throw DatabricksError::unsupported_result_format(
        "Arrow IPC result format is not supported; disable Arrow results on the cluster");
  DecodedPage out;
  out.more = page.has_more_rows.value_or(false);
  if (!set.columns) {
    out.rows = std::move(set.rows);
    return out;
  }
  auto& columns = *set.columns;
  if (columns.empty()) return out;
  const std::size_t n = columns.front().size();
  out.rows.resize(n);
  for (auto& row : out.rows) row.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) append_column(out.rows, columns[c], known_type(schema, c));
  return out;
}

asio::awaitable<FetchedResultSet> fetch_result_set(DatabricksClient& client, tcli::TOperationHandle handle,
                                                   std::optional<tcli::TGetResultSetMetadataResp> metadata,
                                                   std::optional<tcli::TFetchResultsResp> page) {
  if (!metadata && page && page->result_set_metadata) metadata = std::exchange(page->result_set_metadata, std::nullopt);
  if (!metadata && !page) {
    auto fetching = fetch_page(client, handle, kFetchFirst, true);
    page = co_await std::move(fetching);
    if (page->result_set_metadata) metadata = std::exchange(page->result_set_metadata, std::nullopt);
  }
  if (!metadata) {
    auto reading = databricks_call(client.session.transport, "GetResultSetMetadata",
                                   tcli::TGetResultSetMetadataReq{handle}, &tcli::read_result_set_metadata_resp);
    metadata = co_await std::move(reading);
  }
  const auto& status = metadata->status;
  if (failed_code(status.status_code))
    throw DatabricksError::status(status.status_code, thrift_status_error(status, "GetResultSetMetadata failed"));
  if (metadata->result_format && (*metadata->result_format == 0 || *metadata->result_format == 3))
    throw DatabricksError::unsupported_result_format("result format " + std::to_string(*metadata->result_format) +
                                                     " is not supported; disable Arrow results on the cluster");
  if (!metadata->schema) throw DatabricksError::operation_failed("No schema returned from metadata");
  const auto& schema = *metadata->schema;

  FetchedResultSet out;
  out.columns = columns_from_schema(schema);
  auto append = [&out](DecodedPage decoded) {
    if (out.rows.empty()) {
      out.rows = std::move(decoded.rows);
    } else {
      out.rows.insert(out.rows.end(), std::make_move_iterator(decoded.rows.begin()),
                      std::make_move_iterator(decoded.rows.end()));
    }
    return decoded.more;
  };
  std::int32_t orientation = kFetchFirst;
  bool done = false;
  if (page) {
    done = !append(decode_row_set(schema, std::move(*page)));
    orientation = kFetchNext;
  }
  while (!done) {
    auto fetching = fetch_page(client, handle, orientation, false);
    tcli::TFetchResultsResp next = co_await std::move(fetching);
    done = !append(decode_row_set(schema, std::move(next)));
    orientation = kFetchNext;
  }
  co_return out;
}

}  // namespace qx::engines
