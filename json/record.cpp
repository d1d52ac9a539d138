#include "json/record.h"

namespace qx::json {

std::uint16_t read_u16(Source& s) {
  Number n = s.take_number(kExpectU16);
  if (n.kind == Number::Kind::Unsigned && n.u <= 0xFFFF) return static_cast<std::uint16_t>(n.u);
  if (n.kind == Number::Kind::Float) throw s.stamp(Error::invalid_type(n.describe(), kExpectU16));
  throw s.stamp(Error::invalid_value(n.describe(), kExpectU16));
}

}  // namespace qx::json
