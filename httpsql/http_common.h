#pragma once
// What the HTTP engine clients share: their error shape, header-value checks, the host text of a base URL
// and the SSH tunnel as the HTTP client's connector.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.h"
#include "net/http_error.h"
#include "settings/config.h"
#include "support/error.h"

namespace qx::httpsql {

// A client error: the text the user sees, its kind, and for the Http kind the HTTP client's failure.
template <class Kind>
class EngineError : public KindedError<Kind> {
 public:
  EngineError(Kind kind, std::string text, std::optional<net::HttpError> http = std::nullopt)
      : KindedError<Kind>(kind, std::move(text)), http_(std::move(http)) {}
  const std::optional<net::HttpError>& http() const noexcept { return http_; }

 private:
  std::optional<net::HttpError> http_;
};

// "HTTP: {}" with the failure's summary.
std::string http_error_text(const net::HttpError& error);

// The engine's HTTP client; one that cannot be built is the engine's Http error.
template <class Kind>
net::HttpClient make_http_client(asio::any_io_executor executor, net::HttpClientOptions options, Kind http) {
  try {
    return net::HttpClient(std::move(executor), std::move(options));
  } catch (const net::HttpError& e) {
    throw EngineError<Kind>(http, http_error_text(e), e);
  }
}

// False for a byte 0 to 8, 10 to 31 or 127: such a text can never be sent as a header value.
bool header_value_allowed(std::string_view value);
// True when every byte is a tab or printable ASCII (32 to 126).
bool visible_ascii(std::string_view value);

// A host for "{scheme}://{host}:{port}": an IPv6 literal gets its brackets, a bracketed host stays as it is.
std::string url_host_text(const std::string& host);

// Every connection of the HTTP client becomes a direct channel through the tunnel to the request's host and
// port; without a tunnel, no connector (the client connects itself).
net::HttpConnector tunnel_connector(const settings::OptProxy& proxy);

}  // namespace qx::httpsql
