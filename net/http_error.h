#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::net {

// What an HTTP failure was doing when it happened.
enum class HttpErrorKind {
  Builder,   // the client or the request could not be built (bad URL, header, option)
  Request,   // sending the request or receiving the reply head failed
  Redirect,  // a redirect could not be followed
  Status,    // the caller refused the reply's status
  Body,      // a request or reply body could not be transferred
  Decode,    // a reply body could not be decoded
  Upgrade,   // a connection upgrade failed
};

// The one error of the HTTP client. what() is the client's own description, then the outermost cause.
// The causes are kept as exceptions, outermost first, so that `http_failure_summary` can find time-outs
// (TimedOut, NetError with the timed-out code) and name the innermost one. Never carries a header value,
// and the URL is kept as url_for_text shows it.
class HttpError : public std::exception {
 public:
  HttpError(HttpErrorKind kind, std::vector<std::exception_ptr> causes = {},
            std::optional<std::string> url = {});

  static HttpError builder(std::string cause, std::optional<std::string> url = {});
  // A status the caller does not accept, such as a non-2xx reply where only success is expected.
  static HttpError status(std::uint16_t code, std::optional<std::string> url = {});
  // A reply body that did not read as what the caller expected (JSON that does not match, ...).
  static HttpError decode(const std::exception& cause, std::optional<std::string> url = {});

  HttpErrorKind kind() const noexcept { return kind_; }
  const std::vector<std::exception_ptr>& causes() const noexcept { return causes_; }
  const std::optional<std::string>& url() const noexcept { return url_; }
  std::optional<std::uint16_t> status_code() const noexcept { return status_; }
  // The client's report of a failure to establish the connection (resolving, connecting, TLS, tunnel).
  bool connect_failed() const noexcept { return connect_; }
  // The client's own total time limit ran out.
  bool timed_out() const noexcept { return timed_out_; }
  // The client's own description of the failure, without its causes.
  std::string description() const;

  HttpError& mark_connect() {
    connect_ = true;
    return *this;
  }
  HttpError& mark_timed_out() {
    timed_out_ = true;
    return *this;
  }

  const char* what() const noexcept override { return text_.c_str(); }

 private:
  void build_text();

  HttpErrorKind kind_;
  std::vector<std::exception_ptr> causes_;
  std::optional<std::string> url_;
  std::optional<std::uint16_t> status_;
  bool connect_ = false;
  bool timed_out_ = false;
  std::string text_;
};

// The display text of an exception: what() of a std::exception, a fixed text for anything else.
std::string exception_text(const std::exception_ptr& error);

// `url` as error texts show it: the password of its user information dropped and every query value replaced
// (keys and tokens travel in both), the rest as it was. Any text works, a URL that does not parse too.
std::string url_for_text(std::string_view url);

}  // namespace qx::net
