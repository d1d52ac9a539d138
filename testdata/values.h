#pragma once
// How each InsertValue is rendered as an SQL literal, one fresh draw per call.

#include <string>

#include "testdata/options.h"
#include "testdata/statement.h"

namespace qx::testdata {

void append_value(std::string& out, const InsertValue& value, QuoteStyle quotes);

// The e-mail generator's top-level names: 34 common ones, then the country codes; "io" is in both groups.
inline constexpr std::size_t kTopLevelNameCount = 279;
extern const char* const kTopLevelNames[kTopLevelNameCount];

}  // namespace qx::testdata
