#pragma once

#include <cstdint>
#include <vector>

namespace qx {

using Bytes = std::vector<std::uint8_t>;

}  // namespace qx
