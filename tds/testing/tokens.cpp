/*
 * Builds the bytes of TDS reply tokens as strings that can simply be joined. Integers are written
 * low byte first by u8() to u64(), texts as UTF-16 with a length in front, and the token builders
 * put these together; result() and failure() make complete replies that end in a DONE token.
 * type_cases() pairs the wire form of sample values with the text expected for them, and
 * type_cases_reply() turns those samples into one result. Lengths are cut to their field's width
 * without a check, so callers keep values within it.
 */
#include "tds/testing/tokens.h"

#include <algorithm>
#include <cstring>

#include "support/bytes.h"
#include "tds/types.h"

namespace qx::tds::testing {

std::string u8(std::uint8_t v) {
  return std::string(1, static_cast<char>(v));
}
// Low byte first, whatever the machine's own order: 0x1234 becomes 34 12. The wider ones are built
// from this one.
std::string u16(std::uint16_t v) {
  return u8(static_cast<std::uint8_t>(v)) + u8(static_cast<std::uint8_t>(v >> 8));
}
std::string u32(std::uint32_t v) {
  return u16(static_cast<std::uint16_t>(v)) + u16(static_cast<std::uint16_t>(v >> 16));
}
std::string u64(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v)) + u32(static_cast<std::uint32_t>(v >> 32));
}

std::string utf16(std::string_view text) {
  Bytes out;
  append_utf16(out, text);
  return std::string(out.begin(), out.end());
}

// The one-byte count is in UTF-16 units, not bytes or characters: "sa" becomes 02 73 00 61 00, and
// an emoji counts twice. At most 255 units fit.
std::string b_varchar(std::string_view text) {
  std::string s = utf16(text);
  return u8(static_cast<std::uint8_t>(s.size() / 2)) + s;
}

// The same with a two-byte count: "abc" becomes 03 00 and six bytes of text.
std::string us_varchar(std::string_view text) {
  std::string s = utf16(text);
  return u16(static_cast<std::uint16_t>(s.size() / 2)) + s;
}

// The length is given because the bytes contain a zero. Character types carry these five bytes
// right after their maximum length.
std::string latin1_collation() {
  return std::string("\x09\x04\xD0\x00\x34", 5);
}

// Every column gets user type 0 and the same flags, which include the nullable bit (0x0001). The
// name follows the type directly, so whatever a type needs in between, such as the table name of
// text and image, belongs in type_info.
std::string colmetadata(const std::vector<Col>& columns) {
  std::string out = "\x81" + u16(static_cast<std::uint16_t>(columns.size()));
  for (const auto& c : columns) out += u32(0) + u16(0x0009) + c.type_info + b_varchar(c.name);
  return out;
}

// Cells are joined as they are: each must already have the length prefix its column's type calls
// for, since nothing else separates them.
std::string row(const std::vector<std::string>& cells) {
  std::string out = "\xD1";
  for (const auto& c : cells) out += c;
  return out;
}

// 13 bytes: token, status, command, count. The command is the same 0xC1 for each statement. In the
// status, 0x10 says the count is valid and 0x02 reports an error.
std::string done(std::uint16_t status, std::uint64_t count, std::uint8_t token) {
  return u8(token) + u16(status) + u16(0xC1) + u64(count);
}

// Errors (0xAA) and informational messages (0xAB) share one layout. The body is built first
// because its length in bytes goes before it.
std::string message(bool error, std::int32_t number, std::uint8_t state, std::uint8_t severity,
                    std::string_view text, std::string_view server, std::string_view procedure,
                    std::int32_t line) {
  std::string body = u32(static_cast<std::uint32_t>(number)) + u8(state) + u8(severity) + us_varchar(text) +
                     b_varchar(server) + b_varchar(procedure) + u32(static_cast<std::uint32_t>(line));
  return u8(error ? 0xAA : 0xAB) + u16(static_cast<std::uint16_t>(body.size())) + body;
}

// For changes whose values are texts: both lengths count UTF-16 units.
std::string envchange_text(std::uint8_t type, std::string_view now, std::string_view before) {
  std::string body = u8(type) + b_varchar(now) + b_varchar(before);
  return "\xE3" + u16(static_cast<std::uint16_t>(body.size())) + body;
}

// For binary values such as a collation or a transaction descriptor: the lengths count bytes, and
// an empty value is a single 0.
std::string envchange_bytes(std::uint8_t type, std::string_view now, std::string_view before) {
  std::string body = u8(type) + u8(static_cast<std::uint8_t>(now.size())) + std::string(now) +
                     u8(static_cast<std::uint8_t>(before.size())) + std::string(before);
  return "\xE3" + u16(static_cast<std::uint16_t>(body.size())) + body;
}

// Type 20 has a layout of its own: a two-byte length, protocol 0 (TCP), port and host, then an
// empty old value. For host "db" the value is 1 + 2 + 6 = 9 bytes and the body 14.
std::string envchange_routing(std::string_view host, std::uint16_t port) {
  std::string value = u8(0) + u16(port) + us_varchar(host);
  std::string body = u8(20) + u16(static_cast<std::uint16_t>(value.size())) + value + u16(0);
  return "\xE3" + u16(static_cast<std::uint16_t>(body.size())) + body;
}

// Reports TDS 7.4 and a program version of 16.0. Both contain zero bytes, hence the explicit
// lengths.
std::string loginack(std::string_view program) {
  std::string body =
      u8(1) + std::string("\x74\x00\x00\x04", 4) + b_varchar(program) + std::string("\x10\x00\x00\x00", 4);
  return "\xAD" + u16(static_cast<std::uint16_t>(body.size())) + body;
}

// Each row needs as many cells as there are columns, or the client loses its place in the stream.
// The row count goes into the closing DONE.
std::string result(const std::vector<Col>& columns, const std::vector<std::vector<std::string>>& rows) {
  std::string out = colmetadata(columns);
  for (const auto& r : rows) out += row(r);
  return out + done(0x10, rows.size());
}

// The DONE after the message carries the error bit, so the client knows the statement failed and
// that nothing more follows.
std::string failure(std::int32_t number, std::string_view text, std::uint8_t severity) {
  return message(true, number, 1, severity, text, "FAKE", "", 1) + done(0x02, 0);
}

// The chunked form of the (max) types: total length, chunks, then a chunk of length 0. 2500 bytes
// in chunks of 1000 give 1000, 1000 and 500. Empty input gives a total of 0 and the end mark.
// `chunk` must be above 0, or the loop would not advance.
std::string plp(std::string_view bytes, std::size_t chunk) {
  std::string out = u64(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    std::string_view part = bytes.substr(at, chunk);
    out += u32(static_cast<std::uint32_t>(part.size())) + std::string(part);
  }
  return out + u32(0);
}

namespace {

std::string bl(std::string_view bytes) {
  return u8(static_cast<std::uint8_t>(bytes.size())) + std::string(bytes);
}
// Two-byte length for the character and binary types. 0xFFFF is their null, so data must stay
// shorter than that.
std::string sl(std::string_view bytes) {
  return u16(static_cast<std::uint16_t>(bytes.size())) + std::string(bytes);
}
// Three bytes, as for dates and for times without fractions.
std::string u24(std::uint32_t v) {
  return u16(static_cast<std::uint16_t>(v)) + u8(static_cast<std::uint8_t>(v >> 16));
}
// Five bytes, as for times with seven fractional digits.
std::string u40(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v)) + u8(static_cast<std::uint8_t>(v >> 32));
}
// Copies the bit pattern; a cast would convert the number instead.
std::string f64(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return u64(bits);
}
std::string f32(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return u32(bits);
}
// 17 bytes follow the length: a sign (1 is positive) and a 16-byte magnitude, whose upper half is
// 0 here. The scale is in the column's type: 500 with scale 3 and a negative sign reads as -0.500.
std::string decimal(bool positive, std::uint64_t magnitude) {
  return u8(17) + u8(positive ? 1 : 0) + u64(magnitude) + u64(0);
}
std::string long_value(std::string_view bytes) {  // text, ntext, image: text pointer, timestamp, length
  return u8(16) + std::string(16, '\x01') + std::string(8, '\x02') +
         u32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}
// A text pointer of length 0 stands for null, with no timestamp, length or data after it.
std::string long_null() {
  return u8(0);
}
// Bytes 0 to 15. The first three groups are stored low byte first, so the text form begins
// 03020100-0504-0706 and then runs straight on.
std::string guid_wire() {
  std::string g;
  for (int i = 0; i < 16; ++i) g += static_cast<char>(i);
  return g;
}

// Takes ints so that values above 0x7F can be listed without a cast; zero bytes are kept.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Each entry holds the column, the bytes of a value, the bytes of a null, a type name and the
// value as text. Fixed-length types have no null form and leave it empty. A change to the bytes
// needs the matching change to the text.
std::vector<TypeCase> make_cases() {
  const std::string c1252 = latin1_collation();
  std::string long_text;
  // 3000 letters are 6000 bytes in UTF-16: six chunks of 1000, and more than one packet of the
  // default size.
  for (int i = 0; i < 3000; ++i) long_text += static_cast<char>('a' + i % 26);
  const std::string nvarchar_max = B({0xE7, 0xFF, 0xFF}) + c1252;
  // Some values worked out: a datetime counts days from 1900 and ticks of 1/300 second, so 300 *
  // 3600 + 37 is 1:00:00.12333. Money sends its high half first, in units of 1/10000. The
  // datetimeoffset holds UTC: 14703 seconds are 4:05:03, and 330 minutes more give 9:35:03. The
  // bigint is 2^53 + 1, which a double cannot hold.
  std::vector<TypeCase> cases = {
      {{"c_bit", B({0x32})}, B({1}), "", "bit", "true"},
      {{"c_tinyint", B({0x30})}, B({0xFF}), "", "int1", "255"},
      {{"c_smallint", B({0x34})}, u16(static_cast<std::uint16_t>(-2)), "", "int2", "-2"},
      {{"c_int", B({0x38})}, u32(static_cast<std::uint32_t>(-123456)), "", "int4", "-123456"},
      {{"c_bigint", B({0x7F})}, u64(9007199254740993ull), "", "int8", "9007199254740993"},
      {{"c_smalldatetime", B({0x3A})}, u16(45000) + u16(61), "", "datetime4", "2023-03-17 1:01:00.0"},
      {{"c_real", B({0x3B})}, f32(1.5f), "", "float4", "1.5"},
      {{"c_float", B({0x3E})}, f64(0.1), "", "float8", "0.1"},
      {{"c_money", B({0x3C})}, u32(0) + u32(12345), "", "money", "1.2345"},
      {{"c_datetime", B({0x3D})},
       u32(45000) + u32(300 * 3600 + 37),
       "",
       "datetime",
       "2023-03-17 1:00:00.123333333"},
      {{"c_smallmoney", B({0x7A})}, u32(static_cast<std::uint32_t>(-25000)), "", "money4", "-2.5"},
      {{"c_guid", B({0x24, 16})}, bl(guid_wire()), u8(0), "guid", "03020100-0504-0706-0809-0a0b0c0d0e0f"},
      {{"c_intn", B({0x26, 4})}, bl(u32(42)), u8(0), "int4", "42"},
      {{"c_bigintn", B({0x26, 8})}, bl(u64(static_cast<std::uint64_t>(-7))), u8(0), "int8", "-7"},
      {{"c_bitn", B({0x68, 1})}, bl(B({0})), u8(0), "bit", "false"},
      {{"c_decimal", B({0x6A, 17, 10, 3})}, decimal(false, 500), u8(0), "decimal", "-0.500"},
      {{"c_numeric", B({0x6C, 17, 10, 0})}, decimal(true, 7), u8(0), "numeric", "7.0"},
      {{"c_numeric2", B({0x6C, 17, 38, 2})}, decimal(true, 5), u8(0), "numeric", "0.05"},
      {{"c_floatn", B({0x6D, 8})}, bl(f64(2.25)), u8(0), "float8", "2.25"},
      {{"c_realn", B({0x6D, 4})}, bl(f32(-0.75f)), u8(0), "float4", "-0.75"},
      {{"c_moneyn", B({0x6E, 8})},
       bl(u32(0xFFFFFFFF) + u32(static_cast<std::uint32_t>(-15000))),
       u8(0),
       "money",
       "-1.5"},
      {{"c_smallmoneyn", B({0x6E, 4})}, bl(u32(10000)), u8(0), "money", "1"},
      {{"c_datetimen", B({0x6F, 8})},
       bl(u32(45000) + u32(1)),
       u8(0),
       "datetime",
       "2023-03-17 0:00:00.003333333"},
      {{"c_smalldatetimen", B({0x6F, 4})},
       bl(u16(45000) + u16(0)),
       u8(0),
       "datetime",
       "2023-03-17 0:00:00.0"},
      {{"c_date", B({0x28})}, bl(u24(0)), u8(0), "date", "0001-01-01"},
      {{"c_time", B({0x29, 7})}, bl(u40(863991234567ull)), u8(0), "time", "23:59:59.1234567"},
      {{"c_time0", B({0x29, 0})}, bl(u24(9 * 3600 + 5 * 60 + 3)), u8(0), "time", "9:05:03.0"},
      {{"c_datetime2", B({0x2A, 7})}, bl(u40(0) + u24(738945)), u8(0), "datetime2", "2024-03-01 0:00:00.0"},
      {{"c_datetimeoffset", B({0x2B, 0})},
       bl(u24(14703) + u24(738945) + u16(330)),
       u8(0),
       "datetime_offset",
       "2024-03-01 9:35:03.0 +05:30:00"},
      {{"c_varbinary", B({0xA5}) + u16(16)}, sl(B({1, 2, 0xFF})), u16(0xFFFF), "binary", "0102ff"},
      {{"c_varchar", B({0xA7}) + u16(50) + c1252},
       sl(B({'c', 'a', 'f', 0xE9})),
       u16(0xFFFF),
       "varchar",
       "caf\xc3\xa9"},
      {{"c_binary", B({0xAD}) + u16(2)}, sl(B({0xAB, 0xCD})), u16(0xFFFF), "binary", "abcd"},
      {{"c_char", B({0xAF}) + u16(3) + c1252}, sl("abc"), u16(0xFFFF), "char", "abc"},
      {{"c_nvarchar", B({0xE7}) + u16(100) + c1252},
       sl(utf16("\xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93 \xf0\x9f\x98\x80")),
       u16(0xFFFF),
       "varchar",
       "\xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {{"c_nchar", B({0xEF}) + u16(4) + c1252}, sl(utf16("xy")), u16(0xFFFF), "char", "xy"},
      {{"c_nvarchar_max", nvarchar_max}, plp(utf16(long_text), 1000), u64(~0ull), "varchar", long_text},
      {{"c_xml", B({0xF1, 0})}, plp(utf16("<a>1</a>")), u64(~0ull), "xml", "<a>1</a>"},
      {{"c_text", B({0x23}) + u32(0x7FFFFFFF) + c1252 + u8(1) + us_varchar("t")},
       long_value("old text"),
       long_null(),
       "text",
       "old text"},
      {{"c_ntext", B({0x63}) + u32(0x7FFFFFFE) + c1252 + u8(1) + us_varchar("t")},
       long_value(utf16("wide")),
       long_null(),
       "text",
       "wide"},
      {{"c_image", B({0x22}) + u32(0x7FFFFFFF) + u8(1) + us_varchar("t")},
       long_value(B({0xDE, 0xAD})),
       long_null(),
       "image",
       "dead"},
      {{"c_variant", B({0x62}) + u32(8016)}, u32(6) + B({0x38, 0}) + u32(7), u32(0), "variant", "7"},
  };
  return cases;
}

}  // namespace

const std::vector<TypeCase>& type_cases() {
  // Built on the first call and shared afterwards. The language makes sure this happens once, even
  // when several connection threads get here together.
  static const std::vector<TypeCase> cases = make_cases();
  return cases;
}

// Two rows over the same columns: the values, then the nulls. Names in `leave_out` must match
// exactly; unknown ones have no effect.
std::string type_cases_reply(const std::vector<std::string>& leave_out) {
  std::vector<Col> columns;
  std::vector<std::string> values;
  std::vector<std::string> nulls;
  for (const auto& c : type_cases()) {
    if (std::find(leave_out.begin(), leave_out.end(), c.column.name) != leave_out.end()) continue;
    columns.push_back(c.column);
    values.push_back(c.cell);
    // A type without a null form repeats its value, so that the second row still has a cell for
    // each column.
    nulls.push_back(c.null_cell.empty() ? c.cell : c.null_cell);
  }
  return result(columns, {values, nulls});
}

}  // namespace qx::tds::testing
