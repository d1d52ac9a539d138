#pragma once
// One call of a page command as the router receives it, and the one reply it gets.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/byte_buffer.h"

namespace qx::commands {

using Bytes = std::vector<std::uint8_t>;

// The named arguments: a parsed JSON value (objects keep one value per name, in ascending byte order), or
// raw bytes when the page sent a byte array instead of an argument object.
using Payload = std::variant<nlohmann::json, Bytes>;

struct Call {
  std::string name;  // as the page wrote it
  Payload payload;
  std::string label;  // the calling window's label, taken from the web view, never from the page
};

struct JsonReply {
  std::string text;  // one compact JSON value
};
struct BytesReply {
  ByteBuffer bytes;  // the compact result encoding (sql_select, sql_query)
};
struct ErrorReply {
  std::optional<std::string> text;  // the error's display text; none: the call fails with JSON null
  // A server's key or certificate for the user to decide on (support/trust.h): one compact JSON object,
  // {"id", "subject" ("ssh" or "mssql"), "host", "port", "fingerprint", "previous" (null at first contact),
  // "message"}. The page asks and answers with trust_answer.
  std::optional<std::string> question;
};
using Reply = std::variant<JsonReply, BytesReply, ErrorReply>;

// Answers a call. The router calls it exactly once per routed call, from the main thread for immediate
// commands and from a runtime thread for tasks.
using ReplyFn = std::function<void(Reply)>;

// Parses a request body: JSON text gives a JSON payload; anything that is not one JSON value is raw bytes.
Payload payload_from_body(std::string_view body);

}  // namespace qx::commands
