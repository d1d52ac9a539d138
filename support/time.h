#pragma once

#include <cstdint>

namespace qx {

// Milliseconds since the Unix epoch, the unit of every stored time.
std::int64_t unix_millis();

}  // namespace qx
