#pragma once
// One HTTP request over libcurl for the `fetch` command. Blocking: run it on the blocking pool.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qx::commands {

struct HttpRequest {
  bool post = false;
  std::string url;
  std::map<std::string, std::string> headers;  // carry API keys: never logged, never in an error text
  std::optional<std::string> body;
};

struct HttpResponse {
  std::uint32_t status = 0;
  std::string body;  // UTF-8 (converted from the response's character set)
};

// Throws CommandError: "HTTP request failed: {}" up to the response head, "Failed to read HTTP response: {}"
// after it. Only http and https URLs are fetched.
HttpResponse http_fetch(const HttpRequest& request);

}  // namespace qx::commands
