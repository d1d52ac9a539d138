// One statement: ExecuteStatement asking for the first rows directly, the operation's outcome from the
// direct results or by polling, the rows, and CloseOperation in the background after a success.

#include <algorithm>
#include <limits>

#include "engines/databricks/databricks_client.h"

namespace qx::engines {
namespace {

// Failure has no member here because act_on throws for it.
enum class State { Waiting, Finished };

bool failed_code(std::int32_t code) {
  return static_cast<std::uint32_t>(code) >= 2;
}

// The display message wins over the error message whenever it is present, even if it is empty.
std::string operation_error_text(const tcli::TGetOperationStatusResp& reply) {
  if (reply.display_message) return *reply.display_message;
  if (reply.error_message) return *reply.error_message;
  return "Unknown operation error";
}

// The state table: waiting, finished, or the run's error.
State act_on(const tcli::TGetOperationStatusResp& reply, std::int32_t state) {
  switch (state) {
    case 0:
    case 1:
    case 7:
      return State::Waiting;
    case 2:
      return State::Finished;
    case 3:
      throw DatabricksError::operation_failed("Operation was canceled");
    case 4:
      throw DatabricksError::operation_failed("Operation was closed unexpectedly");
    case 5:
      throw DatabricksError::operation_failed(operation_error_text(reply));
    case 8:
      throw DatabricksError::operation_failed("Operation timed out on server");
    // An unlisted state such as 6 ends the run at once instead of being polled until the deadline.
    default:
      throw DatabricksError::operation_failed("Unexpected operation state: " + std::to_string(state));
  }
}

// Builds the outcome from the final status reply. The columns are not set here;
// databricks_run_statement adds them after the fetch.
FinishedOutcome finished(const tcli::TGetOperationStatusResp& reply, const tcli::TOperationHandle& handle) {
  FinishedOutcome o;
  o.rows_affected = reply.num_modified_rows;
  // The duration stays unset when either time is absent or the end lies before the start.
  if (reply.operation_started && reply.operation_completed &&
      *reply.operation_completed >= *reply.operation_started) {
    // Both are signed 64-bit; the difference of two such values fits in an unsigned 64-bit one.
    const std::uint64_t span = static_cast<std::uint64_t>(*reply.operation_completed) -
                               static_cast<std::uint64_t>(*reply.operation_started);
    // Clamped, since a plain cast would wrap: 1000 to 1250 gives 250, while a span of 5000000000
    // gives 4294967295.
    o.duration =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(span, std::numeric_limits<std::uint32_t>::max()));
  }
  // The status reply's flag overrides the one in the handle, which serves only when the reply has
  // none.
  o.has_result_set = reply.has_result_set.value_or(handle.has_result_set);
  return o;
}

// Asks at once, then sleeps between requests. The handle is a reference into the caller's frame
// and must stay valid until this returns.
asio::awaitable<FinishedOutcome> poll_operation(DatabricksClient& client,
                                                const tcli::TOperationHandle& handle) {
  auto& clock = *client.session.transport->clock;
  const auto deadline = clock.now() + kPollingDeadline;
  auto wait = kFirstPollWait;
  for (;;) {
    auto polling = databricks_call(client.session.transport, "GetOperationStatus",
                                   tcli::TGetOperationStatusReq{handle}, &tcli::read_operation_status_resp);
    const tcli::TGetOperationStatusResp reply = co_await std::move(polling);
    // A reported state decides alone, without a look at the status code. With no state and code 0
    // the operation counts as still running.
    if (reply.operation_state) {
      if (act_on(reply, *reply.operation_state) == State::Finished) co_return finished(reply, handle);
    } else if (reply.status.status_code != 0) {
      throw DatabricksError::status(reply.status.status_code,
                                    thrift_status_error(reply.status, "GetOperationStatus failed"));
    }
    // Checked after the reply, so a finished state that arrives late is still accepted. The sleep
    // below may also run past the deadline, and one more request is then made before giving up.
    if (clock.now() >= deadline)
      throw DatabricksError::operation_failed("Operation polling timed out after 10 minutes");
    auto sleeping = clock.sleep(wait);
    co_await std::move(sleeping);
    // Doubles the wait up to the cap, so short statements are noticed quickly and long ones cause
    // few requests.
    wait = std::min(wait * 2, kLongestPollWait);
  }
}

// Takes both arguments by value because it runs detached: the caller's handle may be gone before
// the call is made, and the shared pointer keeps the transport alive.
asio::awaitable<void> close_operation(TransportPtr transport, tcli::TOperationHandle handle) {
  auto calling = databricks_call(transport, "CloseOperation", tcli::TCloseOperationReq{std::move(handle)},
                                 &tcli::read_close_resp);
  co_await std::move(calling);
}

// The empty handler drops any error of the close, so it cannot change the result of a statement
// that has already succeeded.
void spawn_close_operation(DatabricksClient& client, const tcli::TOperationHandle& handle) {
  client.runtime().spawn(close_operation(client.session.transport, handle), [](std::exception_ptr) {});
}

}  // namespace

std::string thrift_status_error(const tcli::TStatus& status, const std::string& fallback) {
  if (status.display_message) return *status.display_message;
  if (status.error_message) return *status.error_message;
  return fallback;
}

// Collects the whole result in memory by running the streaming overload with a sink of its own.
// That sink lives in this coroutine's frame, so the reference lent to the other overload holds
// until it finishes.
asio::awaitable<DatabricksQueryResult> databricks_run_statement(DatabricksClient& client, std::string sql) {
  KeptDatabricksRows kept;
  auto running = databricks_run_statement(client, std::move(sql), kept);
  const FinishedOutcome outcome = co_await std::move(running);
  DatabricksQueryResult result;
  result.columns = std::move(kept.result_columns);
  result.rows = std::move(kept.rows);
  result.rows_affected = outcome.rows_affected;
  result.duration = outcome.duration;
  co_return result;
}

// Streams the rows into the caller's sink, which must outlive the await. An exception may come
// after some rows were delivered, and it leaves before the close is spawned.
asio::awaitable<FinishedOutcome> databricks_run_statement(DatabricksClient& client, std::string sql,
                                                          result::RowSink& rows) {
  tcli::TExecuteStatementReq request;
  request.session_handle = client.session.handle;
  request.statement = std::move(sql);
  request.run_async = true;
  // Asks for at most as many rows as one FetchResults page, with no byte limit.
  request.get_direct_results = tcli::TSparkGetDirectResults{kDatabricksMaxRows, std::nullopt};
  auto executing = databricks_call(client.session.transport, "ExecuteStatement", std::move(request),
                                   &tcli::read_execute_statement_resp);
  tcli::TExecuteStatementResp reply = co_await std::move(executing);
  // Tested before the handle, so that the server's own message is reported rather than a missing
  // handle.
  if (failed_code(reply.status.status_code))
    throw DatabricksError::status(reply.status.status_code,
                                  thrift_status_error(reply.status, "Execute failed"));
  if (!reply.operation_handle) throw DatabricksError::operation_failed("No operation handle returned");
  const tcli::TOperationHandle handle = std::move(*reply.operation_handle);

  std::optional<FinishedOutcome> outcome;
  // Points into reply, which therefore has to stay in place until the last use of direct.
  auto* direct = reply.direct_results ? &*reply.direct_results : nullptr;
  if (direct && direct->operation_status) {
    const auto& status = *direct->operation_status;
    if (failed_code(status.status.status_code))
      throw DatabricksError::status(status.status.status_code,
                                    thrift_status_error(status.status, "GetOperationStatus failed"));
    // A waiting or absent state leaves outcome empty, and polling takes over; a failed state
    // throws from act_on.
    if (status.operation_state && act_on(status, *status.operation_state) == State::Finished)
      outcome = finished(status, handle);
  }
  if (!outcome) {
    auto polling = poll_operation(client, handle);
    outcome = co_await std::move(polling);
  }
  // The presence of the close reply is enough; its status is not read. It spares a second close of
  // the same operation.
  const bool closed_by_server = direct && direct->close_operation;

  // Without a result set the sink is never touched, not even by begin.
  if (outcome->has_result_set) {
    std::optional<tcli::TGetResultSetMetadataResp> metadata;
    std::optional<tcli::TFetchResultsResp> page;
    if (direct) {
      metadata = std::move(direct->result_set_metadata);
      page = std::move(direct->result_set);
    }
    auto fetching = fetch_result_set(client, handle, std::move(metadata), std::move(page), rows);
    outcome->columns = co_await std::move(fetching);
  }
  // Must follow the fetch, because later pages are read through the open operation.
  if (!closed_by_server) spawn_close_operation(client, handle);
  co_return *outcome;
}

}  // namespace qx::engines
