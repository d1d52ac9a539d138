#include "mysql/read_only.h"

#include <mysql.h>

#include <optional>
#include <string>
#include <string_view>

#include "mysql/client.h"
#include "mysql/nonblocking.h"

namespace qx::mysql {
namespace {

const ResultSink kIgnore{[](std::vector<Field>) {}, [](const char* const*, const unsigned long*) {}};

// MySQL and MariaDB from 11.1 name the mode transaction_read_only; older MariaDB only tx_read_only.
constexpr const char* kTrackModes[] = {
    "SET SESSION session_track_system_variables = "
    "CONCAT_WS(',', NULLIF(@@session.session_track_system_variables, ''), 'transaction_read_only')",
    "SET SESSION session_track_system_variables = "
    "CONCAT_WS(',', NULLIF(@@session.session_track_system_variables, ''), 'tx_read_only')",
};

// What the server reported of the next transaction's characteristics with the reply just read (tracked
// since track_read_only): SET TRANSACTION READ WRITE outside a transaction changes neither the session's
// variable nor the status, only the transaction that comes next.
bool next_transaction_writable(MYSQL* m) {
  const char* data = nullptr;
  std::size_t length = 0;
  for (int more = mysql_session_track_get_first(m, SESSION_TRACK_TRANSACTION_CHARACTERISTICS, &data, &length);
       more == 0;
       more = mysql_session_track_get_next(m, SESSION_TRACK_TRANSACTION_CHARACTERISTICS, &data, &length))
    if (std::string_view(data, length).find("READ WRITE") != std::string_view::npos) return true;
  return false;
}

bool session_writable(MYSQL* m) {
  bool writable = false;
  const ResultSink sink{[](std::vector<Field>) {},
                        [&](const char* const* cells, const unsigned long* lengths) {
                          const std::string_view value(cells[1] ? cells[1] : "", cells[1] ? lengths[1] : 0);
                          if (value == "OFF" || value == "0") writable = true;
                        }};
  run_query(m, "SHOW SESSION VARIABLES WHERE Variable_name IN ('transaction_read_only', 'tx_read_only')",
            sink);
  return writable;
}

}  // namespace

asio::awaitable<void> track_read_only(MYSQL* m) {
  for (const char* track : kTrackModes) {
    std::optional<ClientError> failed;
    try {
      co_await run_text_async(m, track, kIgnore);
    } catch (const ClientError& e) {
      failed = e;
    }
    if (!failed) break;
    if (failed->connection_lost()) throw *failed;
  }
  std::optional<ClientError> failed;
  try {
    co_await run_text_async(m, "SET SESSION session_track_transaction_info = CHARACTERISTICS", kIgnore);
  } catch (const ClientError& e) {
    failed = e;
  }
  if (failed && failed->connection_lost()) throw *failed;
}

void hold_read_only(MYSQL* m) {
  // Read before anything else is sent: the next reply replaces it.
  const bool next_writable = !(m->server_status & SERVER_STATUS_IN_TRANS) && next_transaction_writable(m);
  try {
    if (!next_writable && !session_writable(m)) return;
    // Sets the next transaction's mode too.
    run_query(m, "SET SESSION TRANSACTION READ ONLY", kIgnore);
  } catch (const ClientError& e) {
    throw ClientError::given_up(std::string("the read-only session could not be kept read-only: ") +
                                e.what());
  }
  if (next_writable)
    throw ClientError::other(
        "the statement made the next transaction read-write (SET TRANSACTION READ WRITE); the session is "
        "read-only again");
  throw ClientError::other(
      "the statement made the read-only session writable (tx_read_only = OFF); the session is read-only "
      "again");
}

bool end_writable_transaction(MYSQL* m) {
  // The server's own word on the transaction, in every reply's status: the session variable keeps the
  // session's default and does not show a transaction begun READ WRITE.
  const unsigned status = m->server_status;
  if (!(status & SERVER_STATUS_IN_TRANS) || (status & SERVER_STATUS_IN_TRANS_READONLY)) return false;
  try {
    run_query(m, "ROLLBACK", kIgnore);
  } catch (const ClientError& e) {
    throw ClientError::given_up(std::string("the read-write transaction could not be rolled back: ") +
                                e.what());
  }
  return true;
}

ClientError writable_transaction_ended(const char* own) {
  std::string text =
      "the text left a read-write transaction open; it was rolled back and the session is read-only again";
  if (own) text += std::string(" (") + own + ")";
  return ClientError::other(std::move(text));
}

}  // namespace qx::mysql
