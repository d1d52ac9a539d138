/*
 * Builds the display text of an error reply from the server and decides from its fields whether
 * the session is over. PgError::server formats the fields once and then keeps them, because
 * ends_session needs the raw severity, which cannot be read back reliably from the text.
 */
#include "pg/error.h"

namespace qx::pg {
namespace {

// Codes are case-sensitive: 'P' and 'p' are different fields. An unlisted code is still shown,
// under "Unknown".
const char* field_label(char code) {
  switch (code) {
    case 'S':
      return "Severity";
    case 'C':
      return "Code";
    case 'M':
      return "Message";
    case 'D':
      return "Detail";
    case 'H':
      return "Hint";
    case 'P':
      return "Position";
    case 'p':
      return "InternalPosition";
    case 'q':
      return "InternalQuery";
    case 'W':
      return "Where";
    case 's':
      return "Schema";
    case 't':
      return "Table";
    case 'c':
      return "Column";
    case 'd':
      return "Data type";
    case 'n':
      return "Constraint";
    case 'F':
      return "File";
    case 'L':
      return "Line";
    case 'R':
      return "Routine";
    default:
      return "Unknown";
  }
}

}  // namespace

std::string format_server_error(const std::vector<ServerField>& fields) {
  std::string text;
  for (const auto& field : fields) {
    // 'V' repeats the severity untranslated; the display keeps only the translated 'S'.
    if (field.code == 'V') continue;
    // Tests the text, not the index, so a skipped first field leaves no leading separator.
    if (!text.empty()) text += ", ";
    text += field_label(field.code);
    text += ": ";
    text += field.value;
  }
  return text;
}

bool PgError::ends_session() const noexcept {
  if (kind_ != PgErrorKind::Server) return false;
  // 'V' is never translated; older servers send only the possibly translated 'S'.
  for (char code : {'V', 'S'})
    for (const auto& field : fields_)
      if (field.code == code) return field.value == "FATAL" || field.value == "PANIC";
  return false;
}

// The text must be formatted before the move empties fields.
PgError PgError::server(std::vector<ServerField> fields) {
  PgError error(PgErrorKind::Server, format_server_error(fields));
  error.fields_ = std::move(fields);
  return error;
}

}  // namespace qx::pg
