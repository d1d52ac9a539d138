#pragma once

#include <string>
#include <string_view>

namespace qx::pg {

// SASLprep (stringprep's SASL profile) of UTF-8 text. Throws PgError{SaslPrep}.
std::string saslprep(std::string_view text);

}  // namespace qx::pg
