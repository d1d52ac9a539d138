#include "mysql/read_only.h"

#include <mysql.h>

#include <string>

#include "mysql/client.h"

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

void track_read_only(MYSQL* m) {
  for (const char* track : kTrackModes) {
    try {
      run_query(m, track, kIgnore);
      return;
    } catch (const ClientError& e) {
      if (e.connection_lost()) throw;
    }
  }
}

void hold_read_only(MYSQL* m) {
  try {
    if (!session_writable(m)) return;
    run_query(m, "SET SESSION TRANSACTION READ ONLY", kIgnore);
  } catch (const ClientError& e) {
    throw ClientError::given_up(std::string("the read-only session could not be kept read-only: ") +
                                e.what());
  }
  throw ClientError::other(
      "the statement made the read-only session writable (tx_read_only = OFF); the session is read-only "
      "again");
}

}  // namespace qx::mysql
