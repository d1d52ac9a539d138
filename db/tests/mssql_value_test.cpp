/*
 * Checks how SQL Server cells become result values and texts, without a server or connection.
 * Decimals, dates and times are first tested through their own text functions, with the limits of
 * their ranges, and then cells of many kinds go through the conversion that picks the value type.
 * The last test fixes the type names reported for columns. The expected texts are exact, so a
 * change of format shows up here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "db/mssql/value.h"

namespace qx::db {
namespace {

TEST(MsSqlValue, DecimalTexts) {
  // The scale gives the digits after the point: 5 at scale 2 is padded to 0.05, and 500 at scale 3
  // keeps its zeros as 0.500. Scale 0 still gets ".0".
  struct Case {
    unsigned __int128 magnitude;
    std::uint8_t scale;
    bool negative;
    const char* text;
  } cases[] = {
      {42, 0, false, "42.0"}, {7, 0, false, "7.0"},     {12345, 2, false, "123.45"}, {5, 2, false, "0.05"},
      {5, 2, true, "-0.05"},  {500, 3, true, "-0.500"}, {0, 4, false, "0.0000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mssql_decimal_text({c.magnitude, c.scale, c.negative}), c.text) << c.text;
  // Builds 38 nines, the largest magnitude of a decimal, which still fits in 128 bits. It is tried
  // with all digits after the point and with none.
  unsigned __int128 max = 0;
  for (int i = 0; i < 38; ++i) max = max * 10 + 9;
  EXPECT_EQ(mssql_decimal_text({max, 38, true}), "-0." + std::string(38, '9'));
  EXPECT_EQ(mssql_decimal_text({max, 0, false}), std::string(38, '9') + ".0");
}

TEST(MsSqlValue, DateAndTimeTexts) {
  // Days count from 0001-01-01 as day 0, so 9999-12-31 is day 3652058.
  EXPECT_EQ(mssql_date_text(0), "0001-01-01");
  EXPECT_EQ(mssql_date_text(tds::kDays1900), "1900-01-01");
  EXPECT_EQ(mssql_date_text(738945), "2024-03-01");
  EXPECT_EQ(mssql_date_text(738944), "2024-02-29");
  EXPECT_EQ(mssql_date_text(3652058), "9999-12-31");
  // Times are nanoseconds since midnight. The fraction drops its trailing zeros but keeps at least
  // one digit, and the hour is not padded.
  EXPECT_EQ(mssql_time_text(0), "0:00:00.0");
  EXPECT_EQ(mssql_time_text((9 * 3600 + 5 * 60 + 3) * 1'000'000'000ull), "9:05:03.0");
  EXPECT_EQ(mssql_time_text(863991234567ull * 100), "23:59:59.1234567");
  EXPECT_EQ(mssql_time_text(500'000'000), "0:00:00.5");
  EXPECT_EQ(mssql_time_text(3'333'333), "0:00:00.003333333");
}

TEST(MsSqlValue, CellsByKind) {
  using tds::Cell;
  // Pairs a cell as it is read with the value it must give, type included: money is divided by
  // 10000, so -25000 is -2.5.
  struct Case {
    Cell cell;
    SqlValue value;
  } cases[] = {
      {std::monostate{}, SqlValue()},
      {std::uint8_t{255}, SqlValue(std::uint8_t{255})},
      {std::int16_t{-2}, SqlValue(std::int16_t{-2})},
      {std::int64_t{1} << 40, SqlValue(std::int64_t{1} << 40)},
      {1.5f, SqlValue(1.5f)},
      {true, SqlValue(true)},
      {tds::Money{12345}, SqlValue(12345.0 / 10000.0)},
      {tds::Money{-25000}, SqlValue(-2.5)},
      {tds::Guid{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
       SqlValue(std::string("03020100-0504-0706-0809-0a0b0c0d0e0f"))},
      {tds::DateTime{738945, 0}, SqlValue(std::string("2024-03-01 0:00:00.0"))},
      // 04:05:03 UTC at +05:30 is 09:35:03 local; 23:00 UTC at +02:00 is the next day.
      {tds::DateTimeOffset{738945, 14703ull * 1'000'000'000, 330},
       SqlValue(std::string("2024-03-01 9:35:03.0 +05:30:00"))},
      {tds::DateTimeOffset{738945, 23ull * 3600 * 1'000'000'000, 120},
       SqlValue(std::string("2024-03-02 1:00:00.0 +02:00:00"))},
      {tds::DateTimeOffset{738945, 3600ull * 1'000'000'000, -90},
       SqlValue(std::string("2024-02-29 23:30:00.0 -01:30:00"))},
      {tds::Xml{"<a/>"}, SqlValue(std::string("<a/>"))},
      {Bytes{1, 2}, SqlValue(SqlBytes{1, 2})},
  };
  // A failure names the index of the cell's alternative, since the cell itself has no simple text.
  for (auto& c : cases) EXPECT_EQ(mssql_cell_value(c.cell), c.value) << c.cell.index();
}

// National types report the same names as the plain ones: NVarChar is "varchar" and NText is
// "text".
TEST(MsSqlValue, TypeNamesOfTheCategories) {
  using C = tds::Category;
  EXPECT_EQ(mssql_type_name(C::Null), "null");
  EXPECT_EQ(mssql_type_name(C::Intn), "int");
  EXPECT_EQ(mssql_type_name(C::Money4), "money4");
  EXPECT_EQ(mssql_type_name(C::DatetimeOffset), "datetime_offset");
  EXPECT_EQ(mssql_type_name(C::NVarChar), "varchar");
  EXPECT_EQ(mssql_type_name(C::NText), "text");
  EXPECT_EQ(mssql_type_name(C::Variant), "variant");
}

}  // namespace
}  // namespace qx::db
