#pragma once

#include <string>

namespace qx::pg {

// "invalid utf-8 sequence at index N", N from qx::utf8_error_at
std::string utf8_error_text(std::size_t index);

}  // namespace qx::pg
