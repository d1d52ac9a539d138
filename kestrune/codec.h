#pragma once
// The Kestrune wire format without any I/O: varints, values and requests as bytes. The buffered stream
// (stream.h) decodes from its buffer with these and only awaits when an item runs past what has arrived.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qx::kestrune {

// SQLite's open flags as the handshake sends them.
inline constexpr std::uint32_t kOpenReadWrite = 0x8046;  // READWRITE | CREATE | URI | NOMUTEX
inline constexpr std::uint32_t kOpenReadOnly = 0x8041;   // READONLY | URI | NOMUTEX

inline constexpr std::size_t kNonceSize = 16;
inline constexpr std::size_t kAnswerSize = 32;

// A peer's announced length never sizes an allocation by itself (buffers grow as bytes arrive), and a text
// or blob past this is refused.
inline constexpr std::uint64_t kMaxPayload = std::uint64_t{1} << 30;

enum class RequestTag : std::uint8_t { Unnamed = 0, Close = 1, Execute = 2, Query = 3, Batch = 4 };

enum class ValueTag : std::uint8_t {
  Null = 0,
  Integer = 1,
  ZigZag = 2,
  Real = 3,
  EmptyBlob = 4,
  Blob = 5,
  EmptyText = 6,
  Text = 7
};

enum class ReplyStatus : std::uint8_t { Ok = 0, Failure = 1 };

// One cell: Null, Integer, Real, Blob, Text. A Text's bytes are kept as read; whether they are UTF-8 is
// decided where the value becomes a result cell.
using KestruneValue =
    std::variant<std::monostate, std::int64_t, double, std::vector<std::uint8_t>, std::string>;

// A value read in place: a blob's or text's bytes point into the buffer they were read from.
struct BlobView {
  std::span<const std::uint8_t> bytes;
};
using KestruneValueView = std::variant<std::monostate, std::int64_t, double, BlobView, std::string_view>;

KestruneValueView view_of(const KestruneValue& value);
KestruneValue owned(const KestruneValueView& view);

struct KestruneColumn {
  std::string name;
  std::string type;
  bool operator==(const KestruneColumn&) const = default;
};

struct KestruneResultSet {
  std::vector<KestruneColumn> columns;
  std::vector<KestruneValue> values;  // row-major: row r, column c is values[r * columns.size() + c]
  std::uint64_t rows_affected = 0;
  std::uint64_t duration = 0;
};

using Bytes = std::vector<std::uint8_t>;

// ---- encoding (appends) ----

void put_varint(Bytes& out, std::uint64_t value);
void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes);
inline void put_text(Bytes& out, std::string_view text) {
  put_bytes(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
void put_u32(Bytes& out, std::uint32_t value);  // big-endian
void put_f64(Bytes& out, double value);         // big-endian IEEE-754
// A value in the form a server sends it: integers as tag 2 (zigzag) when negative, tag 1 otherwise; empty
// blobs and texts as their own tags.
void put_value(Bytes& out, const KestruneValue& value);

inline std::uint64_t zigzag_encode(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
inline std::int64_t zigzag_decode(std::uint64_t n) {
  return static_cast<std::int64_t>((n >> 1) ^ (~(n & 1) + 1));
}

inline double f64_from_big_endian(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// ---- decoding from bytes that have arrived ----

// The varint at the start of `in`: the bytes it took, or 0 when `in` ends before it does. Throws
// KestruneError Varint at an eleventh byte with the high bit set. Bits past bit 63 are dropped.
std::size_t take_varint(std::span<const std::uint8_t> in, std::uint64_t& value);

// The value at the start of `in` when the whole of it has arrived: the bytes it took, or 0. Throws
// KestruneError Value for an unknown tag, Varint, and Io (too large) for a payload past kMaxPayload.
std::size_t take_value_view(std::span<const std::uint8_t> in, KestruneValueView& value);
std::size_t take_value(std::span<const std::uint8_t> in, KestruneValue& value);

}  // namespace qx::kestrune
