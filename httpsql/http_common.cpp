/*
 * Tests header values byte by byte, writes hosts for URLs, words HTTP failures and routes
 * connections through an SSH tunnel.
 */
#include "httpsql/http_common.h"

#include <algorithm>

#include "net/http_summary.h"
#include "proxy/channel.h"

namespace qx::httpsql {

std::string http_error_text(const net::HttpError& error) {
  return "HTTP: " + net::http_failure_summary(error);
}

bool header_value_allowed(std::string_view value) {
  // The unsigned parameter keeps bytes from 128 up out of the control range; as signed chars they
  // would be negative and refused.
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string url_host_text(const std::string& host) {
  if (!host.starts_with('[') && host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

net::HttpConnector tunnel_connector(const settings::OptProxy& proxy) {
  if (!proxy) return {};
  // The lambda holds its own copy of the settings, so it may outlive proxy.
  return [config = *proxy](net::HttpTarget target) -> asio::awaitable<int> {
    return proxy::open_ssh_channel_fd_for_url(config, std::move(target.url));
  };
}

}  // namespace qx::httpsql
