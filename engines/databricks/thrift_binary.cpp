/*
 * Encodes and decodes Thrift binary values in memory, with multi-byte numbers in big-endian order.
 * Writes all end in `raw`, which holds the buffer to its limit; reads all end in `take`, which
 * checks the bytes left and moves the position. Larger items are built from smaller ones: a string
 * is a length and its bytes, a struct a run of fields closed by a stop byte. Callers must
 * therefore read in exactly the order written.
 */
#include "engines/databricks/thrift_binary.h"

#include <bit>
#include <cstring>

#include "support/utf8.h"

namespace qx::engines::thrift {
namespace {

// Shifts the earlier bytes up and adds the next: 01 2C gives 1, then 1 * 256 + 44 = 300. Without
// the uint8_t cast, a byte of 0x80 or more would sign-extend where char is signed and overwrite
// the higher bits.
template <class U>
U from_big_endian(const char* p) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | static_cast<std::uint8_t>(p[i]));
  return v;
}

template <class U>
void to_big_endian(U v, char* out) {
  // The top byte goes first: for a 16-bit 300 the shifts are 8 and 0, giving 01 2C.
  for (std::size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<char>(v >> (8 * (sizeof(U) - 1 - i)));
}

// Codes 5, 7 and 9 are gaps, so a range check would not do. A code accepted here can still be
// refused by `skip`, as Void and Utf8 are.
bool known_type(std::uint8_t code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view type_name(TType type) {
  switch (type) {
    case TType::Stop:
      return "Stop";
    case TType::Void:
      return "Void";
    case TType::Bool:
      return "Bool";
    case TType::I08:
      return "I08";
    case TType::Double:
      return "Double";
    case TType::I16:
      return "I16";
    case TType::I32:
      return "I32";
    case TType::I64:
      return "I64";
    case TType::String:
      return "String";
    case TType::Struct:
      return "Struct";
    case TType::Map:
      return "Map";
    case TType::Set:
      return "Set";
    case TType::List:
      return "List";
    case TType::Utf8:
      return "Utf8";
    case TType::Utf16:
      return "Utf16";
  }
  return "Unknown";
}

// Sizes are those of empty containers and strings: a list is a type byte plus a four-byte count,
// 5; a map has two type bytes, 6; a string only its length, 4.
std::size_t min_size(TType type) {
  switch (type) {
    case TType::Bool:
    case TType::I08:
    case TType::Struct:
      return 1;
    case TType::I16:
      return 2;
    case TType::I32:
    case TType::String:
      return 4;
    case TType::Double:
    case TType::I64:
      return 8;
    case TType::List:
    case TType::Set:
      return 5;
    case TType::Map:
      return 6;
    default:
      return 1;  // not readable at all; the read fails on the first element
  }
}

// ---- Writer ----

void Writer::raw(const void* data, std::size_t n) {
  // Only the append below grows `out_`, so its size stays within `limit_` and the subtraction
  // cannot wrap, as `out_.size() + n` could.
  if (n > limit_ - out_.size()) throw ThriftError("failed to write whole buffer");
  out_.append(static_cast<const char*>(data), n);
}

void Writer::u8(std::uint8_t v) {
  raw(&v, 1);
}

void Writer::i16(std::int16_t v) {
  char b[2];
  to_big_endian(static_cast<std::uint16_t>(v), b);
  raw(b, 2);
}

void Writer::i32(std::int32_t v) {
  char b[4];
  to_big_endian(static_cast<std::uint32_t>(v), b);
  raw(b, 4);
}

void Writer::i64(std::int64_t v) {
  char b[8];
  to_big_endian(static_cast<std::uint64_t>(v), b);
  raw(b, 8);
}

void Writer::f64(double v) {
  // Sends the bit pattern unchanged, so -0.0 and NaN survive.
  i64(std::bit_cast<std::int64_t>(v));
}

void Writer::string(std::string_view v) {
  // The length travels as a signed 32-bit number, which a larger size would not fit. "ab" goes out
  // as 00 00 00 02 61 62.
  if (v.size() > static_cast<std::size_t>(INT32_MAX)) throw ThriftError("failed to write whole buffer");
  i32(static_cast<std::int32_t>(v.size()));
  raw(v.data(), v.size());
}

void Writer::message_begin(std::string_view name, MessageType type, std::int32_t seq) {
  const std::uint8_t head[4] = {0x80, 0x01, 0x00, static_cast<std::uint8_t>(type)};
  raw(head, 4);
  string(name);
  i32(seq);
}

void Writer::field(TType type, std::int16_t id) {
  u8(static_cast<std::uint8_t>(type));
  i16(id);
}

void Writer::map_begin(TType key, TType value, std::int32_t count) {
  u8(static_cast<std::uint8_t>(key));
  u8(static_cast<std::uint8_t>(value));
  i32(count);
}

void Writer::list_begin(TType element, std::int32_t count) {
  u8(static_cast<std::uint8_t>(element));
  i32(count);
}

// ---- Reader ----

const char* Reader::take(std::size_t n) {
  // `pos_` never passes the end, so `remaining()` cannot wrap. The returned pointer refers to the
  // caller's bytes, which must outlive the reader.
  if (n > remaining()) throw ThriftError("failed to fill whole buffer");
  const char* p = data_.data() + pos_;
  pos_ += n;
  return p;
}

std::uint8_t Reader::u8() {
  return static_cast<std::uint8_t>(*take(1));
}
std::int16_t Reader::i16() {
  return static_cast<std::int16_t>(from_big_endian<std::uint16_t>(take(2)));
}
std::int32_t Reader::i32() {
  return static_cast<std::int32_t>(from_big_endian<std::uint32_t>(take(4)));
}
std::int64_t Reader::i64() {
  return static_cast<std::int64_t>(from_big_endian<std::uint64_t>(take(8)));
}
double Reader::f64() {
  return std::bit_cast<double>(i64());
}

std::string Reader::binary() {
  const std::int32_t n = i32();
  if (n < 0) throw ThriftError("negative length " + std::to_string(n));
  const char* p = take(static_cast<std::size_t>(n));
  return std::string(p, static_cast<std::size_t>(n));
}

std::string Reader::text() {
  std::string s = binary();
  if (!is_valid_utf8(s)) throw ThriftError(describe_utf8_error(s));
  return s;
}

TType Reader::type_byte() {
  const std::uint8_t code = u8();
  if (!known_type(code)) throw ThriftError("cannot convert " + std::to_string(code) + " to TType");
  return static_cast<TType>(code);
}

MessageHeader Reader::message_begin() {
  const char* head = take(4);
  const auto b0 = static_cast<std::uint8_t>(head[0]);
  const auto b1 = static_cast<std::uint8_t>(head[1]);
  if (b0 != 0x80 || b1 != 0x01)
    throw ThriftError("received bad version: [" + std::to_string(b0) + ", " + std::to_string(b1) + "]");
  const auto type = static_cast<std::uint8_t>(head[3]);
  if (type < 1 || type > 4) throw ThriftError("cannot convert " + std::to_string(type) + " to TMessageType");
  MessageHeader h;
  h.type = static_cast<MessageType>(type);
  h.name = text();
  h.seq = i32();
  return h;
}

FieldHeader Reader::field() {
  FieldHeader f;
  f.type = type_byte();
  // Stop is a lone byte; reading an id after it would eat two bytes of whatever follows the
  // struct.
  if (f.type != TType::Stop) f.id = i16();
  return f;
}

std::size_t Reader::count(std::size_t element_size) {
  const std::int32_t n = i32();
  if (n < 1) return 0;
  const auto c = static_cast<std::size_t>(n);
  // Dividing avoids the overflow `c * element_size` could have. With 4000 bytes left and 8-byte
  // elements, a count above 500 fails. Size 0 turns the check off.
  if (element_size != 0 && c > remaining() / element_size) throw ThriftError("failed to fill whole buffer");
  return c;
}

std::size_t Reader::list_begin(std::size_t element_size, TType* element) {
  const TType t = type_byte();
  if (element) *element = t;
  return count(element_size);
}

std::size_t Reader::map_begin(std::size_t entry_size, TType* key, TType* value) {
  const TType k = type_byte();
  const TType v = type_byte();
  if (key) *key = k;
  if (value) *value = v;
  return count(entry_size);
}

// Walks a value by its type alone, giving nested values one level less, which bounds the
// recursion. At depth 1 an empty struct passes, but one with a field fails, since the field's
// value is tried at depth 0.
void Reader::skip(TType type, int depth) {
  if (depth <= 0) throw ThriftError("cannot parse past " + std::string(type_name(type)));
  switch (type) {
    case TType::Bool:
    case TType::I08:
      take(1);
      return;
    case TType::I16:
      take(2);
      return;
    case TType::I32:
      take(4);
      return;
    case TType::Double:
    case TType::I64:
      take(8);
      return;
    case TType::String: {
      const std::int32_t n = i32();
      if (n < 0) throw ThriftError("negative length " + std::to_string(n));
      take(static_cast<std::size_t>(n));
      return;
    }
    case TType::Struct:
      for (;;) {
        const FieldHeader f = field();
        if (f.type == TType::Stop) return;
        skip(f.type, depth - 1);
      }
    case TType::List:
    case TType::Set: {
      TType element = TType::Stop;
      // One byte is the least an element can take, so the bytes left bound the loop.
      const std::size_t n = list_begin(1, &element);
      for (std::size_t i = 0; i < n; ++i) skip(element, depth - 1);
      return;
    }
    case TType::Map: {
      TType key = TType::Stop;
      TType value = TType::Stop;
      // Two bytes, at least one each for the key and the value.
      const std::size_t n = map_begin(2, &key, &value);
      for (std::size_t i = 0; i < n; ++i) {
        skip(key, depth - 1);
        skip(value, depth - 1);
      }
      return;
    }
    default:
      throw ThriftError("cannot skip field type " + std::string(type_name(type)));
  }
}

}  // namespace qx::engines::thrift
