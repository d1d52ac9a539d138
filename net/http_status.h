#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::net {

// The standard reason phrase of an HTTP status code ("Service Unavailable" for 503), if it has one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

// The three-digit code, a blank and its reason phrase: "503 Service Unavailable", "599 <unknown status
// code>".
std::string status_text(std::uint16_t status);

}  // namespace qx::net
