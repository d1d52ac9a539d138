#pragma once

#include <string>

namespace qx::store {

// The seam to the connection settings model: the settings travel as their compact JSON text.
// Writing answers the text that is sealed; reading checks the envelope of an opened text
// (an object with "type" and "options" in either order, or a [type, options] pair) and answers the
// compact object form. Both throw LocalDataCryptoError(Json) with the reader's reason.
std::string write_settings_text(const std::string& config);
std::string read_settings_text(const std::string& text);

}  // namespace qx::store
