/*
 * Hands settings to json::write_value, through a writer built over a string or one the caller
 * supplies.
 */
#include "settings/write.h"

#include "settings/describe.h"
#include "settings/instantiate.h"

namespace qx::settings {

void write_connection_config(const ConnectionConfig& config, std::string& out) {
  json::Writer w(out);
  json::write_value(w, config);
}

std::string to_json(const ConnectionConfig& config) {
  std::string out;
  write_connection_config(config, out);
  return out;
}

template <class T>
void write(json::Writer& writer, const T& value) {
  json::write_value(writer, value);
}

#define QX_INSTANTIATE_WRITE(T) template void write<T>(json::Writer&, const T&);
// The template's body is only in this file, so callers using a type outside this list compile but
// fail to link.
QX_SETTINGS_TYPES(QX_INSTANTIATE_WRITE)

}  // namespace qx::settings
