#pragma once
// An object's information from the head of its GetObject reply: the 36 named fields of `raw`, the user
// metadata, and the stated length and type.

#include <optional>
#include <string>
#include <string_view>

#include "kv/values.h"
#include "net/http_headers.h"

namespace qx::kv::s3 {

S3Data object_data(const net::HttpHeaders& headers);

// Date-time texts as the information shows them: RFC 3339 in UTC with a fraction only when there is one
// ("2024-02-29T23:59:58.25Z"); none for a text that does not read as that kind of date.
std::optional<std::string> rfc3339_from_http_date(std::string_view text);  // "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::string> rfc3339_from_iso8601(std::string_view text);    // "2030-01-01T00:00:00.000Z"

}  // namespace qx::kv::s3
