#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace qx::store {

// The sealing key lives beside data.db; losing it makes every sealed value unreadable.
inline constexpr const char* kKeyFileName = "data.key";

// Reads the 32-byte key, or makes one from the system's random source and keeps it (mode 0600).
// A key file of any other length is an Io error: it is never replaced, since that would orphan every
// value sealed under it.
std::array<std::uint8_t, 32> load_or_create_key(const std::filesystem::path& path);

}  // namespace qx::store
