/*
 * Builds each kind of Databricks error from a fixed prefix and the caller's detail. The
 * constructor is private, so these factories keep kind and prefix matched.
 */
#include "engines/databricks/databricks_error.h"

#include "net/http_summary.h"

namespace qx::engines {

using K = DatabricksErrorKind;

DatabricksError DatabricksError::thrift(const std::string& text) {
  return {K::Thrift, "Thrift protocol error: " + text};
}

// The summary names the URL without its password and never a header, so the token stays out of the text.
DatabricksError DatabricksError::http(const net::HttpError& error) {
  return {K::Http, "HTTP error: " + net::http_failure_summary(error)};
}

// Shares its prefix with http(), so only the kind tells the two apart.
DatabricksError DatabricksError::http_response(const std::string& text) {
  return {K::HttpResponse, "HTTP error: " + text};
}

// The one factory that stores a code: status(3, "x") reads "Status error: 3 x" and status_code()
// gives 3, while for the others it is empty.
DatabricksError DatabricksError::status(std::int32_t code, const std::string& text) {
  return {K::Status, "Status error: " + std::to_string(code) + " " + text, code};
}

DatabricksError DatabricksError::unsupported_result_format(const std::string& text) {
  return {K::UnsupportedResultFormat, "Unsupported result format: " + text};
}

DatabricksError DatabricksError::invalid_session_state(const std::string& text) {
  return {K::InvalidSessionState, "Invalid session state: " + text};
}

DatabricksError DatabricksError::operation_failed(const std::string& text) {
  return {K::OperationFailed, "Operation failed: " + text};
}

}  // namespace qx::engines
