#pragma once
// The Thrift binary protocol as bytes in memory: a writer that appends to a buffer with a fixed limit and a
// reader over one whole reply. No I/O here; the transport hands bodies in and out.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qx::engines::thrift {

enum class TType : std::uint8_t {
  Stop = 0,
  Void = 1,
  Bool = 2,
  I08 = 3,
  Double = 4,
  I16 = 6,
  I32 = 8,
  I64 = 10,
  String = 11,
  Struct = 12,
  Map = 13,
  Set = 14,
  List = 15,
  Utf8 = 16,
  Utf16 = 17,
};

enum class MessageType : std::uint8_t { Call = 1, Reply = 2, Exception = 3, Oneway = 4 };

// The name a failure prints for a type ("I08", "Struct", ...).
std::string_view type_name(TType type);

// Any failure of reading or writing; what() is the text shown inside "Thrift protocol error: {}".
class ThriftError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Skipped values nest at most this deep, the skipped field itself being the first level.
inline constexpr int kSkipDepth = 64;

class Writer {
 public:
  explicit Writer(std::size_t limit) : limit_(limit) {}

  void message_begin(std::string_view name, MessageType type, std::int32_t seq);
  void field(TType type, std::int16_t id);
  void stop() { u8(0); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
  void i16(std::int16_t v);
  void i32(std::int32_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void string(std::string_view v);
  void map_begin(TType key, TType value, std::int32_t count);
  void list_begin(TType element, std::int32_t count);

  std::string take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }

 private:
  void u8(std::uint8_t v);
  void raw(const void* data, std::size_t n);

  std::size_t limit_;
  std::string out_;
};

struct MessageHeader {
  std::string name;
  MessageType type = MessageType::Reply;
  std::int32_t seq = 0;
};

struct FieldHeader {
  TType type = TType::Stop;
  std::int16_t id = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : data_(bytes) {}

  MessageHeader message_begin();
  // A Stop header carries no id.
  FieldHeader field();
  bool boolean() { return u8() != 0; }
  std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
  std::int16_t i16();
  std::int32_t i32();
  std::int64_t i64();
  double f64();
  std::string binary();
  // A binary that must be well-formed UTF-8.
  std::string text();
  // The element type and count of a list or set; a count below 1 is 0. Each element must take at least
  // `element_size` bytes, so a count the remaining bytes cannot hold fails before anything is allocated.
  std::size_t list_begin(std::size_t element_size, TType* element = nullptr);
  std::size_t map_begin(std::size_t entry_size, TType* key = nullptr, TType* value = nullptr);
  // Skips one value of `type`, failing past `depth` levels.
  void skip(TType type, int depth = kSkipDepth);

  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::uint8_t u8();
  const char* take(std::size_t n);
  TType type_byte();
  std::size_t count(std::size_t element_size);

  std::string_view data_;
  std::size_t pos_ = 0;
};

// The smallest encoding of one value of `type` (a struct is at least its stop byte).
std::size_t min_size(TType type);

}  // namespace qx::engines::thrift
