#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/http_error.h"
#include "net/http_headers.h"
#include "net/http_limits.h"

namespace qx::net {

namespace detail {
class HttpClientState;
class Transfer;
}  // namespace detail

// Which checks a server certificate must pass.
enum class TlsVerify {
  Full,      // chain to a trusted root and the host name
  HostOnly,  // any chain, but the certificate must name the host
  None,      // anything is accepted
};

struct BasicAuth {
  std::string user;
  std::string password;
};
struct BearerAuth {
  std::string token;
};
using HttpAuth = std::variant<std::monostate, BasicAuth, BearerAuth>;

// Where a connection must lead: the request URL's host (without brackets) and port.
struct HttpTarget {
  std::string url;
  std::string host;
  std::uint16_t port = 0;
};

// Supplies the socket of each new connection instead of a TCP connect: a connected socket's descriptor,
// which the client then owns. It is awaited on an io thread, so it must not block; a failure it throws
// fails the request as a connect failure with that error as the cause, except a TrustQuestion (a tunnel's
// unknown or changed host key), which the request throws unchanged for the page to ask.
using HttpConnector = std::function<asio::awaitable<int>(HttpTarget)>;

struct HttpClientOptions {
  std::vector<std::pair<std::string, std::string>> default_headers;  // sent with every request
  std::optional<std::string> user_agent;                             // none: no User-Agent header
  HttpAuth auth;
  // Per request, from the start of connecting until the whole reply body has been read. None: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Connect and reply time-outs, the low-speed rule and body bounds (http_limits.h).
  HttpLimits limits = standard_http_limits();
  TlsVerify tls_verify = TlsVerify::Full;
  // Roots trusted in place of the system's (PEM).
  std::optional<std::string> trusted_roots_pem;
  // Off: every request opens a new connection and closes it afterwards.
  bool reuse_connections = true;
  bool follow_redirects = false;  // at most 10, to http and https only
  // With a connector no name is resolved here and no proxy of the environment is used.
  HttpConnector connector;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // replace default headers of the same name
  std::optional<std::string> body;
  // A reply body longer than this fails with a Body error instead of being read. None: the client's
  // limits.max_body.
  std::optional<std::uint64_t> body_limit;
  // On: asks for the body unencoded (Accept-Encoding: identity) and hands it over exactly as it comes, a
  // Content-Encoding left undone (a file stored compressed stays compressed). Off: any encoding is asked
  // for and undone.
  bool identity_encoding = false;
};

// A reply whose head has arrived; the body is read through it. Dropping it before the body has been read
// abandons the request.
class HttpResponse {
 public:
  HttpResponse(std::shared_ptr<detail::Transfer> transfer, std::uint16_t status, HttpHeaders headers,
               std::string url);
  HttpResponse(HttpResponse&&) noexcept = default;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  std::uint16_t status() const { return status_; }
  bool success() const { return status_ >= 200 && status_ < 300; }
  const HttpHeaders& headers() const { return headers_; }
  // The URL of the reply (after redirects), as error texts show it (url_for_text).
  const std::string& url() const { return url_; }

  // The next piece of the body, or nullopt once it has all been read. Throws HttpError.
  asio::awaitable<std::optional<std::string>> chunk();
  // Gives back a piece that chunk() returned, once read: later pieces are received into its memory, so a
  // large body goes through a few buffers instead of a fresh allocation (and fresh pages) per piece.
  void recycle(std::string piece);
  // The rest of the body in one buffer.
  asio::awaitable<std::string> bytes();
  // The rest of the body as UTF-8 text, decoded by the reply's charset.
  asio::awaitable<std::string> text();
  // For a reply that explains a failure: text() of at most the client's limits.max_error_body bytes; a
  // longer body is cut there and the rest is not read. Never throws: a body that fails to read gives what
  // arrived before the failure.
  asio::awaitable<std::string> error_text();
  // The Status failure for this reply, for callers that accept only some statuses.
  HttpError status_error() const { return HttpError::status(status_, url_); }

 private:
  void abandon() noexcept;

  std::shared_ptr<detail::Transfer> transfer_;
  bool read_ = false;  // the body was read to its end: the transfer is over, nothing is left to abandon
  std::uint16_t status_;
  HttpHeaders headers_;
  std::string url_;
};

// One HTTP client: its own connections (kept for reuse unless told otherwise), driven on the io context
// without a thread of its own. Copies share the client; any number of requests may run at once, from any
// task. Each request is cancelled by asio cancellation of its await (with_cancel, with_timeout).
class HttpClient {
 public:
  // Throws HttpError (Builder) for a default header, user agent or token that cannot be sent.
  HttpClient(asio::any_io_executor executor, HttpClientOptions options = {});

  // Sends the request and waits for the reply head. Throws HttpError: Builder before anything is sent
  // (URL, method, header names and values), Request or Redirect up to the head.
  asio::awaitable<HttpResponse> send(HttpRequest request) const;

 private:
  std::shared_ptr<detail::HttpClientState> state_;
};

}  // namespace qx::net
