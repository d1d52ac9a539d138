/*
 * Converts Kestrune values to and from bytes in memory. The put functions append to a buffer; the
 * take functions decode from the front of a span and return the bytes used, where 0 means the item
 * has not fully arrived and the caller may retry from the same start with more. Input that more
 * bytes could not mend throws instead. take_value() copies what take_value_view() finds, so its
 * result does not depend on the input buffer.
 */
#include "kestrune/codec.h"

#include "kestrune/error.h"

namespace qx::kestrune {

// Seven bits go in each byte, lowest group first, with the high bit set on all but the last. 300
// is 0x12C: the low bits 0x2C give 0xAC, and the remaining 2 gives 0x02. Zero still takes one
// byte.
void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value & 0x7F) | 0x80);
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_f64(Bytes& out, double value) {
  std::uint64_t bits;
  // Copies the bit pattern into an integer, because a double cannot be shifted.
  std::memcpy(&bits, &value, sizeof bits);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

void put_value(Bytes& out, const KestruneValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.push_back(static_cast<std::uint8_t>(ValueTag::Null));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // Zigzag keeps small negatives short: -1 becomes 1 and takes one byte, where its two's
          // complement bits would take ten as a plain varint.
          if (v < 0) {
            out.push_back(static_cast<std::uint8_t>(ValueTag::ZigZag));
            put_varint(out, zigzag_encode(v));
          } else {
            out.push_back(static_cast<std::uint8_t>(ValueTag::Integer));
            put_varint(out, static_cast<std::uint64_t>(v));
          }
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(static_cast<std::uint8_t>(ValueTag::Real));
          put_f64(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          // The tag alone stands for an empty blob, so no length follows; take_value_view() relies
          // on the same rule.
          if (v.empty()) {
            out.push_back(static_cast<std::uint8_t>(ValueTag::EmptyBlob));
          } else {
            out.push_back(static_cast<std::uint8_t>(ValueTag::Blob));
            put_bytes(out, v);
          }
        } else {
          if (v.empty()) {
            out.push_back(static_cast<std::uint8_t>(ValueTag::EmptyText));
          } else {
            out.push_back(static_cast<std::uint8_t>(ValueTag::Text));
            put_text(out, v);
          }
        }
      },
      value);
}

std::size_t take_varint(std::span<const std::uint8_t> in, std::uint64_t& value) {
  std::uint64_t v = 0;
  unsigned shift = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Ten bytes use shifts 0 to 63. An eleventh would need a shift of 70, which is undefined for a
    // 64-bit type, so this test comes before that byte is looked at.
    if (shift > 63) throw KestruneError::varint();
    std::uint8_t b = in[i];
    // For AC 02 this gives 0x2C, then adds 2 << 7, making 300.
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      value = v;
      return i + 1;
    }
    shift += 7;
  }
  // The input ended inside the varint; `value` has not been written.
  return 0;
}

namespace {

void check_payload_length(std::uint64_t n) {
  if (n > kMaxPayload)
    throw KestruneError::io(IoKind::TooLarge, "a text or blob of " + std::to_string(n) +
                                                  " bytes is larger than the 1 GiB accepted");
}

}  // namespace

std::size_t take_value_view(std::span<const std::uint8_t> in, KestruneValueView& value) {
  if (in.empty()) return 0;
  std::uint8_t tag = in[0];
  auto rest = in.subspan(1);
  switch (static_cast<ValueTag>(tag)) {
    case ValueTag::Null:
      value = std::monostate{};
      return 1;
    case ValueTag::Integer:
    case ValueTag::ZigZag: {
      std::uint64_t n;
      std::size_t used = take_varint(rest, n);
      if (!used) return 0;
      // zigzag_decode() turns 1 into -1 and 2 into 1.
      value = tag == static_cast<std::uint8_t>(ValueTag::Integer) ? static_cast<std::int64_t>(n)
                                                                  : zigzag_decode(n);
      return 1 + used;
    }
    case ValueTag::Real:
      if (rest.size() < 8) return 0;
      value = f64_from_big_endian(rest.data());
      return 9;
    case ValueTag::EmptyBlob:
      value = BlobView{};
      return 1;
    case ValueTag::EmptyText:
      value = std::string_view();
      return 1;
    case ValueTag::Blob:
    case ValueTag::Text: {
      std::uint64_t n;
      std::size_t used = take_varint(rest, n);
      if (!used) return 0;
      // Checked before asking for the payload, so an oversized length is refused at once instead
      // of making the caller gather bytes for it.
      check_payload_length(n);
      // `used` is at most rest.size(), so the subtraction cannot wrap.
      if (rest.size() - used < n) return 0;
      // Points into `in`, so the view is valid only while that buffer is unchanged.
      auto payload = rest.subspan(used, n);
      if (tag == static_cast<std::uint8_t>(ValueTag::Blob))
        value = BlobView{payload};
      else
        value = std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size());
      // Tag, length and payload: the text "hi" takes 1 + 1 + 2 = 4 bytes.
      return 1 + used + n;
    }
  }
  // Each case above returns, so only an unknown tag gets here.
  throw KestruneError::value(tag);
}

std::size_t take_value(std::span<const std::uint8_t> in, KestruneValue& value) {
  KestruneValueView view;
  std::size_t used = take_value_view(in, view);
  // On 0 the view holds nothing decoded, and the caller's value stays as it was.
  if (used) value = owned(view);
  return used;
}

// The indexes follow the order of the variant's alternatives, here and in owned(); a change to
// that order must be made in both. Blob and text results borrow from `value`.
KestruneValueView view_of(const KestruneValue& value) {
  switch (value.index()) {
    case 0:
      return std::monostate{};
    case 1:
      return std::get<1>(value);
    case 2:
      return std::get<2>(value);
    case 3:
      return BlobView{std::get<3>(value)};
    default:
      return std::string_view(std::get<4>(value));
  }
}

KestruneValue owned(const KestruneValueView& view) {
  switch (view.index()) {
    case 0:
      return std::monostate{};
    case 1:
      return std::get<1>(view);
    case 2:
      return std::get<2>(view);
    case 3: {
      auto bytes = std::get<3>(view).bytes;
      return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    default:
      return std::string(std::get<4>(view));
  }
}

}  // namespace qx::kestrune
