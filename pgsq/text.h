#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::pg {

// Where the first invalid UTF-8 sequence begins (support/utf8.h only says whether there is one; the error
// texts of the SCRAM exchange and the decoder name the place), or nullopt for valid text.
std::optional<std::size_t> utf8_error_at(std::string_view bytes);
// "invalid utf-8 sequence at index N"
std::string utf8_error_text(std::size_t index);

}  // namespace qx::pg
