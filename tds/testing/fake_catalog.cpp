/*
 * Recognises a catalog query by the first name after FROM and builds a fixed result set for it,
 * describing a small database with a table sales.orders and a view beside it. catalog_reply()
 * hands result() the column definitions and rows of already encoded cells, so each row must follow
 * its columns in order and type. For tables, columns and indexes, literal text in the SQL decides
 * whether there are rows or just the columns.
 */
#include "tds/testing/fake_catalog.h"

#include <cctype>
#include <vector>

#include "tds/testing/tokens.h"

namespace qx::tds::testing {
namespace {

Col nvarchar(const std::string& name) {
  // The explicit length 3 matters: the literal contains a zero byte, where a plain C string would
  // end.
  return {name, std::string("\xE7\x00\x01", 3) + latin1_collation()};
}
Col integer(const std::string& name) {
  return {name, "\x26\x04"};
}
Col bit(const std::string& name) {
  return {name, "\x68\x01"};
}

// This length marks NULL and no bytes follow it; an empty string has length 0 instead.
std::string null_text() {
  return u16(0xFFFF);
}
std::string int_cell(std::uint32_t v) {
  return u8(4) + u32(v);
}
std::string bit_cell(bool v) {
  return u8(1) + u8(v ? 1 : 0);
}

// us_varchar counts characters; an NVARCHAR cell counts bytes.
std::string nchar_cell(const std::string& v) {
  // "note" has 4 characters but gets the length 8, two bytes for each in UTF-16.
  const std::string bytes = utf16(v);
  return u16(static_cast<std::uint16_t>(bytes.size())) + bytes;
}

// The first name after FROM, in upper case: the catalog view the query reads.
std::string first_source(const std::string& sql) {
  std::string upper;
  for (char c : sql) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t at = 0;
  while ((at = upper.find("FROM", at)) != std::string::npos) {
    // Whitespace is needed on both sides, so a column such as valid_from does not count as the
    // keyword.
    const bool word = (at == 0 || std::isspace(static_cast<unsigned char>(upper[at - 1]))) &&
                      at + 4 < upper.size() && std::isspace(static_cast<unsigned char>(upper[at + 4]));
    // Moves on before the check below, or the same match would be found forever.
    at += 4;
    if (!word) continue;
    while (at < upper.size() && std::isspace(static_cast<unsigned char>(upper[at]))) ++at;
    // The name ends at whitespace or '('; other punctuation, such as a semicolon, stays part of it
    // and prevents a match.
    std::size_t end = at;
    while (end < upper.size() && !std::isspace(static_cast<unsigned char>(upper[end])) && upper[end] != '(')
      ++end;
    return upper.substr(at, end - at);
  }
  return "";
}

bool names(const std::string& sql, const std::string& text) {
  return sql.find(text) != std::string::npos;
}

}  // namespace

std::optional<std::string> catalog_reply(const std::string& sql, const std::string& database) {
  const std::string source = first_source(sql);
  const bool orders = names(sql, "N'[sales].[orders]'");
  if (source == "SYS.DATABASES") {
    std::vector<std::vector<std::string>> rows;
    // `current` is 1 only for an exact, case-sensitive match with `database`; with another name
    // both rows carry 0.
    for (const std::string name : {"master", "shop"})
      rows.push_back({nchar_cell(name), int_cell(name == database ? 1 : 0)});
    return result({nvarchar("name"), integer("current")}, rows);
  }
  if (source == "SYS.SCHEMAS")
    return result({nvarchar("name")}, {{nchar_cell("dbo")}, {nchar_cell("sales")}});
  if (source == "INFORMATION_SCHEMA.TABLES") {
    std::vector<std::vector<std::string>> rows;
    if (names(sql, "TABLE_SCHEMA = N'sales'"))
      rows = {{nchar_cell("orders"), nchar_cell("BASE TABLE")}, {nchar_cell("recent"), nchar_cell("VIEW")}};
    return result({nvarchar("TABLE_NAME"), nvarchar("TABLE_TYPE")}, rows);
  }
  if (source == "SYS.COLUMNS") {
    std::vector<std::vector<std::string>> rows;
    // In column order: id is not null, first in the key and without a default; note is nullable,
    // outside the key and has one.
    if (orders)
      rows = {
          {nchar_cell("id"), nchar_cell("int"), int_cell(1), int_cell(1), null_text()},
          {nchar_cell("note"), nchar_cell("nvarchar"), int_cell(0), int_cell(0), nchar_cell("(N'none')")}};
    return result({nvarchar("name"), nvarchar("type"), integer("not_null"), integer("key_ordinal"),
                   nvarchar("default")},
                  rows);
  }
  if (source == "SYS.INDEXES") {
    std::vector<std::vector<std::string>> rows;
    if (orders)
      rows = {{nchar_cell("ix_orders_note"), bit_cell(false), nchar_cell("note")},
              {nchar_cell("PK_orders"), bit_cell(true), nchar_cell("id")}};
    return result({nvarchar("name"), bit("is_unique"), nvarchar("column")}, rows);
  }
  // Tells the caller that the query is not answered here, unlike a result without rows.
  return std::nullopt;
}

}  // namespace qx::tds::testing
