#pragma once

#include <string>
#include <string_view>

namespace qx::pg {

// The JSON document written again with a two-space indent and object members ordered by the bytes of
// their keys. Numbers keep the exact text the server sent (jsonb numbers may carry more digits than a
// double holds). Throws PgDecodeError{InvalidJson}.
std::string pretty_json(std::string_view text);

}  // namespace qx::pg
