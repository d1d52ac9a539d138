/*
 * Condenses an HttpError into one line of kind, cause and, if known, URL. Time-outs and connection
 * failures are searched for in the error and all its causes, and override the error's own kind. A
 * 503 status error without a URL gives "kind=status, cause=503 Service Unavailable".
 */
#include "net/http_summary.h"

#include "net/error.h"
#include "net/http_status.h"
#include "support/timeout.h"
#include "support/utf8.h"

namespace qx::net {
namespace {

constexpr std::size_t kCauseLimit = 200;  // characters, not bytes

// Rethrowing lets the catch clauses sort the cause by its dynamic type; a nested HttpError answers
// from its own flag, its causes are not searched.
bool is_timeout(const std::exception_ptr& cause) {
  try {
    std::rethrow_exception(cause);
  } catch (const TimedOut&) {
    return true;
  } catch (const NetError& e) {
    return e.timed_out();
  } catch (const HttpError& e) {
    return e.timed_out();
  } catch (...) {
    return false;
  }
}

bool is_connect(const std::exception_ptr& cause) {
  try {
    std::rethrow_exception(cause);
  } catch (const HttpError& e) {
    return e.connect_failed();
  } catch (...) {
    return false;
  }
}

std::string_view kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Builder:
      return "builder";
    case HttpErrorKind::Request:
      return "request";
    case HttpErrorKind::Redirect:
      return "redirect";
    case HttpErrorKind::Status:
      return "status";
    case HttpErrorKind::Body:
      return "body";
    case HttpErrorKind::Decode:
      return "decode";
    case HttpErrorKind::Upgrade:
      return "unknown";
  }
  return "unknown";
}

std::string cut(std::string text) {
  text = utf8_lossy(text);
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size(); ++count) {
    // Reached only when a 201st character exists, so a text of exactly 200 stays whole. Stepping
    // by sequence length keeps the cut between characters.
    if (count == kCauseLimit) return text.substr(0, at) + "...";
    at += utf8_sequence_length(text, at);
  }
  return text;
}

}  // namespace

std::string http_failure_summary(const HttpError& error) {
  std::string_view kind = kind_name(error.kind());
  bool timeout = error.timed_out();
  bool connect = error.connect_failed();
  for (const auto& cause : error.causes()) {
    timeout = timeout || is_timeout(cause);
    connect = connect || is_connect(cause);
  }
  // A connection attempt that timed out matches both and is reported as a timeout.
  if (timeout) {
    kind = "timeout";
  } else if (connect) {
    kind = "connect";
  }

  std::string cause;
  if (!error.causes().empty()) {
    // The last cause is the innermost one, whereas what() shows the first.
    cause = exception_text(error.causes().back());
  } else if (error.kind() == HttpErrorKind::Status && error.status_code()) {
    cause = status_text(*error.status_code());
  } else {
    cause = error.description();
  }

  std::string text = "kind=";
  text += kind;
  text += ", cause=";
  text += cut(std::move(cause));
  if (error.url()) text += ", url=" + *error.url();
  return text;
}

}  // namespace qx::net
