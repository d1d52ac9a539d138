#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::pg {

// Where the first invalid UTF-8 sequence begins, or nullopt for valid text.
std::optional<std::size_t> utf8_error_at(std::string_view bytes);
// "invalid utf-8 sequence at index N"
std::string utf8_error_text(std::size_t index);
// The bytes as UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qx::pg
