#pragma once
// The result model is this layer's vocabulary: its names are used here unqualified.

#include "result/value.h"

namespace qx::db {
using namespace qx::result;
}  // namespace qx::db
