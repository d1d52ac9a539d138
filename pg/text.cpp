/*
 * Formats the message that says where invalid UTF-8 text begins.
 */
#include "pg/text.h"

namespace qx::pg {

std::string utf8_error_text(std::size_t index) {
  return "invalid utf-8 sequence at index " + std::to_string(index);
}

}  // namespace qx::pg
