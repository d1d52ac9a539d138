/*
 * Turns a failure of the MariaDB client library into a ClientError and decides whether the
 * connection must be replaced. ClientError::from reads the error off the handle; the constructor
 * words the message and sets a first connection_lost_ from the kind alone, which from then refines
 * for server errors.
 */
#include "mysql/client_types.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include "support/utf8.h"

namespace qx::mysql {
namespace {

// Client-side error numbers that mean the transport is gone or never came up.
bool is_io_error(unsigned code) {
  switch (code) {
    case CR_SOCKET_CREATE_ERROR:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SSL_CONNECTION_ERROR:
    case CR_SERVER_LOST_EXTENDED:
    case CR_NET_PACKET_TOO_LARGE:
      return true;
    default:
      return false;
  }
}

// Server errors sent as the server drops the session.
bool ends_session(unsigned code) {
  return code == ER_CONNECTION_KILLED || code == ER_SERVER_SHUTDOWN || code == ER_NORMAL_SHUTDOWN ||
         code == ER_ABORTING_CONNECTION || code == ER_NEW_ABORTING_CONNECTION;
}

}  // namespace

ClientError::ClientError(ClientErrorKind kind, std::string detail) : kind_(kind) {
  switch (kind) {
    case ClientErrorKind::Driver:
      text_ = "Driver error: `" + detail + "'";
      break;
    case ClientErrorKind::Io:
      text_ = "Input/output error: " + detail;
      break;
    case ClientErrorKind::Other:
      text_ = "Other error: " + detail;
      break;
    case ClientErrorKind::Server:
      text_ = "Server error: `" + detail + "'";
      break;
    case ClientErrorKind::Url:
      text_ = "URL error: `" + detail + "'";
      break;
  }
  // Server errors start out as keeping the session; from and given_up overwrite this afterwards
  // where it is lost.
  connection_lost_ = kind == ClientErrorKind::Driver || kind == ClientErrorKind::Io;
}

ClientError ClientError::from(MYSQL* m) {
  unsigned code = mysql_errno(m);
  std::string message = utf8_lossy(mysql_error(m));
  if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) {
    // Both kinds mark the connection lost, so is_io_error affects only the kind and the wording.
    return {is_io_error(code) ? ClientErrorKind::Io : ClientErrorKind::Driver, std::move(message)};
  }
  // A syntax error, 1064 with SQLSTATE 42000, reads "Server error: `ERROR 1064 (42000): ...'" and
  // keeps the session.
  ClientError e(ClientErrorKind::Server,
                "ERROR " + std::to_string(code) + " (" + mysql_sqlstate(m) + "): " + std::move(message));
  e.connection_lost_ = ends_session(code);
  return e;
}

}  // namespace qx::mysql
