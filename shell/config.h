#pragma once
// The application's fixed description of itself.
#include <string>
#include <string_view>

namespace qx::shell {

inline constexpr std::string_view kProductName = "Quarnetix";
inline constexpr std::string_view kVersion = "3.0.2";
inline constexpr std::string_view kScheme = "quarnetix";
inline constexpr std::string_view kOrigin = "quarnetix://app";

// The updater's feed and signature key. The build sets the defaults (CMake cache variables
// QX_UPDATE_ENDPOINT and QX_UPDATE_PUBKEY); the environment variables of the same names override them.
struct UpdateSettings {
  std::string endpoint;    // with {{target}}, {{arch}} and {{current_version}}
  std::string public_key;  // base64 of a minisign public-key file
};
UpdateSettings update_settings();

}  // namespace qx::shell
