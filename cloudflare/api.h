#pragma once
// What every Cloudflare API client shares (D1, Workers Analytics Engine, R2 SQL, Workers KV): the origin its
// requests go to and the error envelope of a refused call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::cloudflare {

// The public API origin.
inline constexpr std::string_view kApiOrigin = "https://api.cloudflare.com";
// Names a fake service that takes every Cloudflare client's requests (tests, benchmarks) when set.
inline constexpr const char* kOriginVariable = "QX_CLOUDFLARE_API_ORIGIN";

// A connection's own origin when it names one; else the origin variable when set and not empty; else
// `public_origin`.
std::string api_origin(const std::optional<std::string>& configured = std::nullopt,
                       std::string_view public_origin = kApiOrigin);

// One entry of the envelope's "errors".
struct ApiMessage {
  std::int32_t code = 0;
  std::string message;
};

// The "errors" of a body {"errors":[{"code":<i32>,"message":<text>},…],…} (other members skipped), the whole
// body one JSON value. Throws json::Error.
std::vector<ApiMessage> read_errors(std::string_view body);

// "HTTP Status: <status>", then ", Code: <code>, Message: <message>" of the last error when there is one.
std::string status_and_last_error(std::uint16_t status, const std::vector<ApiMessage>& errors);

}  // namespace qx::cloudflare
