#pragma once
// Writing connection settings as compact JSON: no blanks, every field in declaration order, absent
// values as null, unions as {"type":name,"options":record} ("options" left out for a variant without
// data). This text is what the local store keeps and what pages receive as `config`.

#include <string>

#include "json/writer.h"
#include "settings/config.h"

namespace qx::settings {

// Appends {"type":<kind name>,"options":<record>}.
void write_connection_config(const ConnectionConfig& config, std::string& out);
std::string to_json(const ConnectionConfig& config);

// Any type of config.h (and std::optional<ProxyConfig>) as a value of an enclosing document.
template <class T>
void write(json::Writer& writer, const T& value);

}  // namespace qx::settings
