#pragma once

#include <string>

#include "net/http_error.h"

namespace qx::net {

// "kind={}, cause={}" or, when the failure carries its request's URL, "kind={}, cause={}, url={}": the text
// that the HTTP-based clients put inside their "HTTP: {}" messages. The kind is "timeout" when any error of
// the failure is a time-out, else "connect" when the connection could not be established, else the
// failure's own kind. The cause is the innermost error's text, cut to 200 characters and "...".
std::string http_failure_summary(const HttpError& error);

}  // namespace qx::net
