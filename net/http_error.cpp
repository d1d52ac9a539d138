/*
 * Builds the errors the HTTP client reports and the text they show. An error composes its text on
 * construction, from a fixed phrase for its kind and its first cause, and what() just returns that
 * stored string. A URL goes through url_for_text before it is stored, so url() can only give the
 * redacted form.
 */
#include "net/http_error.h"

#include <algorithm>
#include <stdexcept>

#include "net/http_status.h"

namespace qx::net {
namespace {

constexpr std::string_view kHiddenValue = "<redacted>";

}  // namespace

HttpError::HttpError(HttpErrorKind kind, std::vector<std::exception_ptr> causes,
                     std::optional<std::string> url)
    : kind_(kind), causes_(std::move(causes)) {
  if (url) url_ = url_for_text(*url);
  build_text();
}

HttpError HttpError::builder(std::string cause, std::optional<std::string> url) {
  return HttpError(HttpErrorKind::Builder, {std::make_exception_ptr(std::runtime_error(std::move(cause)))},
                   std::move(url));
}

HttpError HttpError::status(std::uint16_t code, std::optional<std::string> url) {
  HttpError error(HttpErrorKind::Status, {}, std::move(url));
  error.status_ = code;
  // The constructor built the text while status_ was still unset, which gives "an error status";
  // building it again puts the code in.
  error.build_text();
  return error;
}

HttpError HttpError::decode(const std::exception& cause, std::optional<std::string> url) {
  // Only the message is kept, since copying through the std::exception reference would slice off
  // the derived object.
  return HttpError(HttpErrorKind::Decode, {std::make_exception_ptr(std::runtime_error(cause.what()))},
                   std::move(url));
}

std::string HttpError::description() const {
  switch (kind_) {
    case HttpErrorKind::Builder:
      return "the request could not be built";
    case HttpErrorKind::Request:
      return "the request could not be sent";
    case HttpErrorKind::Redirect:
      return "a redirect could not be followed";
    case HttpErrorKind::Status:
      return "the server answered " + (status_ ? status_text(*status_) : "an error status");
    case HttpErrorKind::Body:
      return "a body could not be transferred";
    case HttpErrorKind::Decode:
      return "the reply body could not be decoded";
    case HttpErrorKind::Upgrade:
      return "the connection could not be upgraded";
  }
  return "HTTP failure";
}

void HttpError::build_text() {
  text_ = description();
  if (!causes_.empty()) text_ += ": " + exception_text(causes_.front());
}

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string url_for_text(std::string_view url) {
  constexpr auto npos = std::string_view::npos;
  std::string out;
  std::size_t rest = 0;
  if (const auto scheme = url.find("://");
      scheme != npos && url.substr(0, scheme).find_first_of("/?#") == npos) {
    const auto begin = scheme + 3;
    const auto end = std::min(url.find_first_of("/?#", begin), url.size());
    const auto authority = url.substr(begin, end - begin);
    out.append(url.substr(0, begin));
    // The last '@' ends the user information, so a password holding '@' is dropped whole. The
    // minimum covers a user without a password: in "bob@host:80" the first ':' belongs to the
    // port.
    if (const auto at = authority.rfind('@'); at != npos) {
      out.append(authority.substr(0, std::min(authority.find(':'), at)));
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    rest = end;
  }
  const auto fragment = std::min(url.find('#', rest), url.size());
  const auto query = url.find('?', rest);
  if (query == npos || query > fragment) return out.append(url.substr(rest));
  out.append(url.substr(rest, query + 1 - rest));
  for (std::size_t at = query + 1;;) {
    const auto end = std::min(url.find('&', at), fragment);
    const auto pair = url.substr(at, end - at);
    const auto equals = pair.find('=');
    out.append(pair.substr(0, equals == npos ? npos : equals + 1));
    if (equals != npos && equals + 1 < pair.size()) out.append(kHiddenValue);
    if (end == fragment) break;
    out += '&';
    at = end + 1;
  }
  return out.append(url.substr(fragment));
}

}  // namespace qx::net
