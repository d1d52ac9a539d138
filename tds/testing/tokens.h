#pragma once

// Hand-made TDS replies for tests and the fake server: little-endian fields, type infos, cells and tokens,
// each as a byte string.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::tds::testing {

std::string u8(std::uint8_t v);
std::string u16(std::uint16_t v);
std::string u32(std::uint32_t v);
std::string u64(std::uint64_t v);
std::string utf16(std::string_view utf8);
std::string b_varchar(std::string_view text);
std::string us_varchar(std::string_view text);

// The collation of Latin1_General_CI_AS (code page 1252).
std::string latin1_collation();

struct Col {
  std::string name;
  std::string type_info;  // TYPE_INFO bytes
};

std::string colmetadata(const std::vector<Col>& columns);
std::string row(const std::vector<std::string>& cells);  // each cell's bytes, length prefix included
std::string done(std::uint16_t status, std::uint64_t count, std::uint8_t token = 0xFD);
std::string message(bool error, std::int32_t number, std::uint8_t state, std::uint8_t severity,
                    std::string_view text, std::string_view server, std::string_view procedure,
                    std::int32_t line);
std::string envchange_text(std::uint8_t type, std::string_view now, std::string_view before);
std::string envchange_bytes(std::uint8_t type, std::string_view now, std::string_view before);
std::string envchange_routing(std::string_view host, std::uint16_t port);
std::string loginack(std::string_view program);

// A complete reply: one result set of these columns and rows, then DONE with the row count.
std::string result(const std::vector<Col>& columns, const std::vector<std::vector<std::string>>& rows);
// A server error as a statement's reply: the ERROR token, then DONE with its error flag.
std::string failure(std::int32_t number, std::string_view text, std::uint8_t severity = 16);

// PLP cell bytes: the total length, the value in chunks of at most `chunk` bytes, the terminator.
std::string plp(std::string_view bytes, std::size_t chunk = 4000);

// One column of every type category the client knows, with the value the differential tests compare, and
// a second row of NULLs in every nullable column. The texts are what the database core shows.
struct TypeCase {
  Col column;
  std::string cell;
  std::string null_cell;  // empty for types that cannot be NULL
  std::string datatype;
  std::string shown;  // the value as our core writes it as text ("" for NULL)
};
const std::vector<TypeCase>& type_cases();
// Both rows of every case, or of the cases not named in `leave_out`.
std::string type_cases_reply(const std::vector<std::string>& leave_out = {});

}  // namespace qx::tds::testing
