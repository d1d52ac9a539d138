#pragma once
// Building replies: every JSON success is compact text written by the JSON engine's writer.

#include <cstdint>
#include <exception>
#include <string_view>

#include "commands/call.h"

namespace qx::commands {

Reply json_null();
Reply json_text(std::string_view text);  // a JSON string
Reply json_bool(bool value);
Reply json_int(std::int64_t value);
Reply json_raw(std::string json);  // already compact JSON text

// The failure reply for an exception: a component error's display text, or JSON null for the commands
// that fail without a text.
Reply failure_reply(std::exception_ptr error);

}  // namespace qx::commands
