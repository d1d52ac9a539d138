#pragma once
// A Databricks connection: one TCLIService session on a SQL warehouse. Statements run one at a time under
// the client's mutex (the caller takes it); CloseOperation after a statement and CloseSession when the last
// holder lets go are sent from background tasks on the runtime.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/databricks/databricks_error.h"
#include "engines/databricks/databricks_transport.h"
#include "engines/databricks/tcli_messages.h"
#include "result/row_sink.h"
#include "result/value.h"
#include "settings/config.h"
#include "support/async_mutex.h"
#include "support/runtime.h"

namespace qx::engines {

inline constexpr std::int32_t kDatabricksClientProtocol = 0xA508;
inline constexpr std::int64_t kDatabricksMaxRows = 100000;
inline constexpr std::chrono::seconds kPollingDeadline{600};
inline constexpr std::chrono::milliseconds kFirstPollWait{100};
inline constexpr std::chrono::milliseconds kLongestPollWait{2000};

struct DatabricksSession {
  tcli::TSessionHandle handle;
  TransportPtr transport;
};

class DatabricksClient {
 public:
  DatabricksClient(Runtime& runtime, DatabricksSession session)
      : runtime_(&runtime), session(std::move(session)) {}
  // Sends CloseSession from a task on the runtime when released on one of its threads; elsewhere nothing.
  ~DatabricksClient();
  DatabricksClient(const DatabricksClient&) = delete;
  DatabricksClient& operator=(const DatabricksClient&) = delete;

  Runtime& runtime() const { return *runtime_; }

 private:
  Runtime* runtime_;

 public:
  AsyncMutex mutex;  // held by the caller for a whole statement
  DatabricksSession session;
};
using DatabricksClientPtr = std::shared_ptr<DatabricksClient>;

// A cell is one of Null, Bool, I8, I16, I32, I64, F32, F64, String and Bytes.
using DatabricksValue = result::SqlValue;

struct DatabricksQueryResult {
  std::vector<result::Column> columns;  // name and type name
  result::RowList rows;
  std::optional<std::int64_t> rows_affected;
  std::optional<std::uint32_t> duration;
};

// Result sets go to a result::RowSink while each page is decoded (begin() with the columns, then value()
// for each cell): a page's buffers are freed before the next page is fetched, so that a result is never
// held whole unless the sink keeps it.

// Keeps every row, for callers that want the whole list.
class KeptDatabricksRows final : public result::RowSink {
 public:
  void begin(const std::vector<result::Column>& known) override {
    result_columns = known;
    rows.clear();
    row_.clear();
  }
  void null() override { row_.emplace_back(); }
  void boolean(bool v) override { row_.emplace_back(v); }
  void integer(std::int64_t v) override { row_.emplace_back(v); }
  void unsigned_integer(std::uint64_t v) override { row_.emplace_back(v); }
  void real(double v) override { row_.emplace_back(v); }
  void text(std::string_view v) override { row_.emplace_back(std::string(v)); }
  void bytes(result::SqlBytes&& v) override { row_.emplace_back(std::move(v)); }
  std::uint8_t* bytes_room(std::size_t n) override {
    return std::get<result::SqlBytes>(row_.emplace_back(result::SqlBytes(n)).v).data();
  }
  void value(result::SqlValue&& v) override { row_.push_back(std::move(v)); }
  void end_row() override {
    const std::size_t width = row_.size();
    rows.push_back(std::exchange(row_, {}));
    row_.reserve(width);
  }
  std::vector<result::Column> result_columns;
  result::RowList rows;

 private:
  result::Row row_;
};

// The URL the calls post to: "{scheme}://{host}:{port}{http_path}".
std::string databricks_url(const settings::DatabricksConfig& config);

// Opens the session. Throws DatabricksError. `clock` defaults to the steady clock.
asio::awaitable<DatabricksClientPtr> databricks_connect(Runtime& runtime, settings::DatabricksConfig config,
                                                        std::shared_ptr<DatabricksClock> clock = nullptr);

struct FinishedOutcome {
  std::optional<std::int64_t> rows_affected;
  std::optional<std::uint32_t> duration;
  bool has_result_set = false;
  std::vector<result::Column> columns;  // of the result set, when it has one
};

// Runs one statement to its end; the caller holds client.mutex. Throws DatabricksError.
asio::awaitable<DatabricksQueryResult> databricks_run_statement(DatabricksClient& client, std::string sql);
// The same, handing the result set's columns and rows to `rows` page by page.
asio::awaitable<FinishedOutcome> databricks_run_statement(DatabricksClient& client, std::string sql,
                                                          result::RowSink& rows);

// ---- Pieces of a run, open for tests ----

// displayMessage, else errorMessage, else `fallback`; a present text is used even when empty.
std::string thrift_status_error(const tcli::TStatus& status, const std::string& fallback);
std::vector<result::Column> columns_from_schema(const std::vector<tcli::TColumnDesc>& schema);

// Hands one page's rows to `rows`; whether more pages follow.
bool decode_row_set(const std::vector<tcli::TColumnDesc>& schema, tcli::TFetchResultsResp page,
                    result::RowSink& rows);
// Every page's rows to `rows`, after begin() with the result set's columns, which it returns.
asio::awaitable<std::vector<result::Column>> fetch_result_set(
    DatabricksClient& client, tcli::TOperationHandle handle,
    std::optional<tcli::TGetResultSetMetadataResp> metadata, std::optional<tcli::TFetchResultsResp> page,
    result::RowSink& rows);

}  // namespace qx::engines
