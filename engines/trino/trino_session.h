#pragma once
// The session of a Trino or Presto connection, kept as the request headers that every statement sends and
// rewritten from the session headers of each successful reply.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_headers.h"

namespace qx::engines {

// Trino and Presto speak one protocol; Presto names its headers X-Presto-* and has no path, authorization
// user or original roles.
enum class TrinoFamily { Trino, Presto };

// Header name to one value, names compared without regard to ASCII case.
class SessionHeaders {
 public:
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string_view name, std::string value);
  // The removed value, if there was one.
  std::optional<std::string> remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Sets the header, replacing earlier values; false (and nothing set) for a byte 0-8, 10-31 or 127.
bool insert_session_header(SessionHeaders& headers, std::string_view name, std::string value);
// Merges the form-encoded name=value entries of a Set header's values into a list-valued session header.
void build_session_header_value(SessionHeaders& headers, std::string_view name,
                                const std::vector<std::string_view>& values);
// Removes the entries with these names from a list-valued session header (the header itself once empty).
void remove_session_header_entries(SessionHeaders& headers, std::string_view name,
                                   const std::vector<std::string>& names);
// Applies the session updates of a 2xx reply, in the protocol's order.
void apply_session_updates(TrinoFamily family, SessionHeaders& headers, const net::HttpHeaders& reply);

}  // namespace qx::engines
