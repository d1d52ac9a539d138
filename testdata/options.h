#pragma once
// The description of a batch of generated rows that the test-data page sends: the table, its columns with
// their value alternatives, and the row count. Read from a command's `options` argument, never written.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/source.h"

namespace qx::testdata {

struct Default {};
struct Null {};
struct Custom {
  std::string value;
  bool raw = false;  // false: written as a quoted SQL string
};
struct RandomInteger {
  std::int64_t min = 0;
  std::int64_t max = 0;
};
struct RandomFloat {
  float min = 0;  // JSON numbers beyond f32 become infinity when read; the generator refuses them
  float max = 0;
  // Written with exactly this many decimals (a column's scale, as numeric(8,2) has 2); absent: the shortest
  // text.
  std::optional<std::uint32_t> decimals;
};
struct RandomText {
  std::uint64_t min = 0;  // lengths in characters
  std::uint64_t max = 0;
};
struct RandomBoolean {};
struct RandomUuid {};
struct RandomEmail {};
enum class IpAddressKind : std::uint8_t { Either, V4, V6 };
struct RandomIpAddress {
  IpAddressKind contain = IpAddressKind::Either;
};
struct RandomDate {};
struct RandomTime {};
struct RandomDatetime {};
struct RandomUnixTimestamp {
  bool ms = false;
};

// Declaration order is the order of the names in messages.
using InsertValue =
    std::variant<Default, Null, Custom, RandomInteger, RandomFloat, RandomText, RandomBoolean, RandomUuid,
                 RandomEmail, RandomIpAddress, RandomDate, RandomTime, RandomDatetime, RandomUnixTimestamp>;

struct InsertColumn {
  std::string name;
  std::vector<InsertValue> values;  // empty: the column is left out of the statement
};

struct BatchInsertOptions {
  std::string entry;  // the table
  std::vector<InsertColumn> columns;
  std::uint64_t count = 0;
};

// Throws json::Error with the reader's message; stops at the first error.
BatchInsertOptions read_batch_insert_options(json::Source& source);

}  // namespace qx::testdata
