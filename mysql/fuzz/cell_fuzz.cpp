// Server bytes through the cell decoder: the first byte picks the column type, the second its flags and
// BIT width; the rest is the cell. Only ValueError may come out.

#include <cstddef>
#include <cstdint>

#include "mysql/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr unsigned kTypes[] = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,
                                        12,  13,  14,  15,  16,  17,  18,  19,  20,  242, 243, 245,
                                        246, 247, 248, 249, 250, 251, 252, 253, 254, 255};
  if (size < 2) return 0;
  qx::mysql::FieldInfo field{kTypes[data[0] % std::size(kTypes)], data[1] & 0xA0u, data[1] & 0x7Fu};
  try {
    qx::mysql::decode_value(field, reinterpret_cast<const char*>(data + 2), size - 2);
  } catch (const qx::mysql::ValueError&) {
  }
  return 0;
}
