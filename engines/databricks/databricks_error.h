#pragma once
// The one error of the Databricks client; what() is the text the user sees.

#include <cstdint>
#include <optional>
#include <string>

#include "net/http_error.h"
#include "support/error.h"

namespace qx::engines {

enum class DatabricksErrorKind {
  Thrift,                   // "Thrift protocol error: {}"
  Http,                     // "HTTP error: {}" with the HTTP client's failure
  HttpResponse,             // "HTTP error: {}": a refused status, the retry window spent
  Status,                   // "Status error: {} {}": a failed status in a reply
  UnsupportedResultFormat,  // "Unsupported result format: {}"
  InvalidSessionState,      // "Invalid session state: {}"
  OperationFailed,          // "Operation failed: {}"
};

class DatabricksError : public KindedError<DatabricksErrorKind> {
 public:
  static DatabricksError thrift(const std::string& text);
  static DatabricksError http(const net::HttpError& error);
  static DatabricksError http_response(const std::string& text);
  static DatabricksError status(std::int32_t code, const std::string& text);
  static DatabricksError unsupported_result_format(const std::string& text);
  static DatabricksError invalid_session_state(const std::string& text);
  static DatabricksError operation_failed(const std::string& text);

  std::optional<std::int32_t> status_code() const { return status_code_; }

 private:
  DatabricksError(DatabricksErrorKind kind, std::string text, std::optional<std::int32_t> code = std::nullopt)
      : KindedError(kind, std::move(text)), status_code_(code) {}
  std::optional<std::int32_t> status_code_;
};

}  // namespace qx::engines
