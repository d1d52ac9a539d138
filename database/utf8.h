/*
 * Declares a yes-or-no UTF-8 check on borrowed text; no error position is returned.
 */
#pragma once
#include <string_view>

namespace qx::db {
bool valid_utf8(std::string_view text);
}
