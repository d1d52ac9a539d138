#include "net/http_error.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "net/http_status.h"

namespace qx::net {

HttpError::HttpError(HttpErrorKind kind, std::vector<std::exception_ptr> causes,
                     std::optional<std::string> url)
    : kind_(kind), causes_(std::move(causes)) {
  if (url) url_ = url_without_password(*url);
  build_text();
}

HttpError HttpError::builder(std::string cause, std::optional<std::string> url) {
  return HttpError(HttpErrorKind::Builder, {std::make_exception_ptr(std::runtime_error(std::move(cause)))},
                   std::move(url));
}

HttpError HttpError::status(std::uint16_t code, std::optional<std::string> url) {
  HttpError error(HttpErrorKind::Status, {}, std::move(url));
  error.status_ = code;
  error.build_text();
  return error;
}

HttpError HttpError::decode(const std::exception& cause, std::optional<std::string> url) {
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

std::string url_without_password(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  char* password = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) return url;
  curl_free(password);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return "";
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace qx::net
