/*
 * Turns decoded SQL Server cells and column types into the values and type names of the result
 * model. mssql_cell_value picks a conversion by the cell's type: GUIDs, decimals, dates and times
 * become text through the formatters here, money becomes a double, and the remaining types pass
 * through to the value's constructor. The formatters keep no state, and the combined date and time
 * forms are built from the separate ones.
 */
#include "db/mssql/value.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "support/overload.h"

namespace qx::db {
namespace {

// Indexed by the numeric value of tds::Category, so the order must follow that enumeration. Too
// many names would not compile, but a missing one would leave a null pointer at the end.
constexpr std::array<const char*, tds::kCategoryCount> kTypeNames = {"null",
                                                                     "bit",
                                                                     "int1",
                                                                     "int2",
                                                                     "int4",
                                                                     "int8",
                                                                     "datetime4",
                                                                     "float4",
                                                                     "float8",
                                                                     "money",
                                                                     "datetime",
                                                                     "money4",
                                                                     "guid",
                                                                     "int",
                                                                     "bit",
                                                                     "decimal",
                                                                     "numeric",
                                                                     "float",
                                                                     "datetime",
                                                                     "date",
                                                                     "time",
                                                                     "datetime2",
                                                                     "datetime_offset",
                                                                     "binary",
                                                                     "varchar",
                                                                     "binary",
                                                                     "char",
                                                                     "varchar",
                                                                     "char",
                                                                     "xml",
                                                                     "udt",
                                                                     "text",
                                                                     "image",
                                                                     "text",
                                                                     "variant"};

// The standard library's to_string has no 128-bit form. Digits are produced last first and then
// reversed; zero is answered apart because the loop would yield an empty string for it.
std::string digits(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return std::string(out.rbegin(), out.rend());
}

constexpr std::uint64_t kNanosPerDay = 86'400'000'000'000ull;

std::string date_time_text(std::int32_t days, std::uint64_t nanos) {
  return mssql_date_text(days) + " " + mssql_time_text(nanos);
}

std::string offset_text(std::int16_t minutes) {
  // The sign is written apart from the amount, since -30 minutes has zero whole hours and would
  // lose it: the result is "-00:30:00". An offset of 330 gives "+05:30:00".
  int m = std::abs(minutes);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%c%02d:%02d:00", minutes < 0 ? '-' : '+', m / 60, m % 60);
  return buffer;
}

}  // namespace

std::string mssql_type_name(tds::Category category) {
  return kTypeNames[static_cast<std::size_t>(category)];
}

std::vector<Column> mssql_columns(const std::vector<tds::ColumnInfo>& columns) {
  std::vector<Column> out;
  out.reserve(columns.size());
  for (const auto& column : columns) out.push_back({column.name, mssql_type_name(column.type.category())});
  return out;
}

std::string mssql_decimal_text(const tds::Decimal& d) {
  // Ten to the power of the scale, which splits the magnitude: 12345 with scale 2 divides by 100
  // into "123" and "45". The type has room for SQL Server's largest scale, 38.
  unsigned __int128 scale = 1;
  for (int i = 0; i < d.scale; ++i) scale *= 10;
  // Taken from the flag because the whole part may be zero, as in "-0.05".
  std::string text = d.negative ? "-" : "";
  text += digits(d.magnitude / scale);
  text += '.';
  // A decimal without a fraction still shows one digit after the point, so 7 becomes "7.0".
  if (d.scale == 0) return text + "0";
  std::string fraction = digits(d.magnitude % scale);
  // The remainder loses its leading zeros and gets them back here: magnitude 1005 with scale 3
  // leaves 5, which is padded to "005" for "1.005".
  return text + std::string(d.scale - std::min<std::size_t>(fraction.size(), d.scale), '0') + fraction;
}

std::string mssql_date_text(std::int32_t days) {
  // Days since 0001-01-01 to a civil date (proleptic Gregorian), counted from 0000-03-01.
  std::int64_t z = std::int64_t{days} + 306;
  // An era is 400 years, or 146097 days. The adjustment makes the division round down for negative
  // numbers too: z = -1 falls in era -1, as its day 146096.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<std::uint32_t>(z - era * 146097);
  // Year of the era, 0 to 399. The terms take out the leap days before dividing by 365: one for
  // each 1460 days, given back for each 36524, and one on the era's very last day.
  std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
  std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. Five months from
  // March hold 153 days, and that ratio gives the month and, below, its first day.
  std::uint32_t mp = (5 * doy + 2) / 153;
  std::uint32_t day = doy - (153 * mp + 2) / 5 + 1;
  std::uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next civil year.
  // Day 0 gives z = 306, month 10 from March, and thus "0001-01-01".
  if (month <= 2) ++year;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  return buffer;
}

std::string mssql_time_text(std::uint64_t nanos) {
  std::uint64_t seconds = nanos / 1'000'000'000ull;
  std::uint64_t fraction = nanos % 1'000'000'000ull;
  char buffer[48];
  // The hour is not padded while minutes and seconds are: 32,700,500,000,000 nanoseconds give
  // "9:05:00.500000000" before trimming.
  std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu.%09llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60), static_cast<unsigned long long>(fraction));
  // Trailing zeros are dropped, but one digit always stays after the point: the example above
  // becomes "9:05:00.5" and midnight "0:00:00.0".
  std::string text = buffer;
  while (text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text;
}

std::string mssql_guid_text(const tds::Guid& g) {
  // The first three groups are little-endian on the wire; the last eight bytes are in order.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give the usual groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::uint8_t b = g.wire[kOrder[i]];
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

// The cell is taken by value so that texts and byte strings can be moved into the result. Overload
// resolution prefers a lambda naming the exact type to the generic last one, so a cell type
// without its own lambda goes straight to a SqlValue constructor.
SqlValue mssql_cell_value(tds::Cell cell) {
  return std::visit(Overload{
                        [](std::monostate) { return SqlValue(); },
                        [](tds::Money m) {
                          // The high and the low half are converted apart and added, then scaled.
                          auto high = static_cast<std::int32_t>(m.units >> 32);
                          // Unsigned, because only the high half carries the sign. For -1 unit the
                          // halves are -1 and 4294967295, which add up to -1 again.
                          auto low = static_cast<std::uint32_t>(m.units);
                          double amount = static_cast<double>(high) * 4294967296.0 + static_cast<double>(low);
                          // Units are ten-thousandths, so 123400 becomes 12.34.
                          return SqlValue(amount / 10000.0);
                        },
                        [](tds::Guid g) { return SqlValue(mssql_guid_text(g)); },
                        [](tds::Decimal d) { return SqlValue(mssql_decimal_text(d)); },
                        [](tds::Date d) { return SqlValue(mssql_date_text(d.days)); },
                        [](tds::Time t) { return SqlValue(mssql_time_text(t.nanos)); },
                        [](tds::DateTime t) { return SqlValue(date_time_text(t.days, t.nanos)); },
                        [](tds::DateTimeOffset t) {
                          // The offset is added to the stored time to show local time. The sum is
                          // signed because a negative offset can take it below zero, before
                          // midnight.
                          std::int64_t local = static_cast<std::int64_t>(t.nanos) +
                                               std::int64_t{t.offset_minutes} * 60'000'000'000;
                          std::int32_t days = t.days;
                          const auto day = static_cast<std::int64_t>(kNanosPerDay);
                          // A time pushed over midnight takes the date along: 23:30 with an offset
                          // of +60 minutes becomes 0:30 on the next day, and 0:30 with -60 becomes
                          // 23:30 on the day before.
                          while (local < 0) {
                            local += day;
                            --days;
                          }
                          while (local >= day) {
                            local -= day;
                            ++days;
                          }
                          return SqlValue(date_time_text(days, static_cast<std::uint64_t>(local)) + " " +
                                          offset_text(t.offset_minutes));
                        },
                        [](tds::Xml x) { return SqlValue(std::move(x.text)); },
                        [](Bytes b) { return SqlValue(SqlBytes(std::move(b))); },
                        [](auto v) { return SqlValue(std::move(v)); },
                    },
                    std::move(cell));
}

}  // namespace qx::db
