/*
 * Decodes percent escapes in one pass, so decoded bytes are never decoded again.
 */
#include "shell/text.h"

#include "support/hex.h"

namespace qx::shell {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs both digits present; "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      if (auto byte = qx::hex_decode(text.substr(i + 1, 2))) {
        out.push_back(static_cast<char>((*byte)[0]));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace qx::shell
