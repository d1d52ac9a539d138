/*
 * Takes one number from the source and narrows it to a fixed-width integer, with two kinds of
 * failure: a float is an invalid type even when whole, an integer out of range an invalid value.
 */
#include "json/record.h"

namespace qx::json {

std::uint16_t read_u16(Source& s) {
  Number n = s.take_number(kExpectU16);
  // 65535 is the largest taken; 65536, like a Signed number, falls through to invalid_value.
  if (n.kind == Number::Kind::Unsigned && n.u <= 0xFFFF) return static_cast<std::uint16_t>(n.u);
  if (n.kind == Number::Kind::Float) throw s.stamp(Error::invalid_type(n.describe(), kExpectU16));
  throw s.stamp(Error::invalid_value(n.describe(), kExpectU16));
}

std::uint8_t read_u8(Source& s) {
  Number n = s.take_number(kExpectU8);
  if (n.kind == Number::Kind::Unsigned && n.u <= 0xFF) return static_cast<std::uint8_t>(n.u);
  if (n.kind == Number::Kind::Float) throw s.stamp(Error::invalid_type(n.describe(), kExpectU8));
  throw s.stamp(Error::invalid_value(n.describe(), kExpectU8));
}

std::uint64_t read_u64(Source& s) {
  Number n = s.take_number(kExpectU64);
  if (n.kind == Number::Kind::Unsigned) return n.u;
  if (n.kind == Number::Kind::Float) throw s.stamp(Error::invalid_type(n.describe(), kExpectU64));
  throw s.stamp(Error::invalid_value(n.describe(), kExpectU64));
}

std::int64_t read_i64(Source& s) {
  Number n = s.take_number(kExpectI64);
  if (n.kind == Number::Kind::Signed) return n.i;
  // The bound is checked before the cast: 9223372036854775807 passes, while one more would not fit
  // and is refused.
  if (n.kind == Number::Kind::Unsigned && n.u <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(n.u);
  }
  if (n.kind == Number::Kind::Float) throw s.stamp(Error::invalid_type(n.describe(), kExpectI64));
  throw s.stamp(Error::invalid_value(n.describe(), kExpectI64));
}

}  // namespace qx::json
