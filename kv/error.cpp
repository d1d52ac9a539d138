/*
 * Builds the longer error texts of the command line and the stores, and gives back a text without
 * its prefix where that applies. Each builder pairs a kind with its finished message, so callers
 * can branch on the kind while the page shows the text.
 */
#include "kv/error.h"

namespace qx::kv {

KvCommandError KvCommandError::unknown_command(std::string_view verb) {
  return {KvCommandErrorKind::UnknownCommand, "Unknown command: " + std::string(verb)};
}

KvCommandError KvCommandError::wrong_arg_count(std::size_t expected, std::size_t found) {
  return {KvCommandErrorKind::WrongArgCount, "Wrong argument length, expected " + std::to_string(expected) +
                                                 " but found " + std::to_string(found)};
}

// The text joins the bounds with "or", which suits bounds one apart: (1, 2, 3) gives "expected 1
// or 2 but found 3".
KvCommandError KvCommandError::wrong_arg_range(std::size_t smallest, std::size_t largest, std::size_t found) {
  return {KvCommandErrorKind::WrongArgRange, "Wrong argument length, expected " + std::to_string(smallest) +
                                                 " or " + std::to_string(largest) + " but found " +
                                                 std::to_string(found)};
}

KvError KvError::cursor_mismatch(std::string_view expected) {
  return {KvErrorKind::CursorMismatch,
          "Error: 'Cursor' should be a '" + std::string(expected) + "', NOTE: this error should not occur."};
}

KvError KvError::data_type_mismatch(std::string_view expected, std::string_view received) {
  return {KvErrorKind::DataTypeMismatch, "Error: Data type mismatch, expected '" + std::string(expected) +
                                             "' but received '" + std::string(received) +
                                             "', NOTE: this error should not occur."};
}

KvError KvError::get_content_unsupported() {
  return {KvErrorKind::GetContentUnsupported,
          "Error: 'get_content' is not supported by this database, NOTE: this error should not occur."};
}

KvError KvError::download_content_unsupported() {
  return {KvErrorKind::DownloadContentUnsupported,
          "Error: 'download_content' is not supported by this database, NOTE: this error should not occur."};
}

// The view points into this error's own message, so it must not outlive the error. ReadOnly and
// the mismatch kinds also start with "Error: " but keep it, since the kind is tested first.
std::string_view KvError::detail() const {
  std::string_view text = KindedError::message();
  // The prefix is tested as well because the inherited constructors can make these kinds with
  // another text.
  if ((kind() == KvErrorKind::Message || kind() == KvErrorKind::RedisClient) && text.starts_with("Error: ")) {
    // Seven is the length of "Error: ", with its space.
    text.remove_prefix(7);
  }
  return text;
}

}  // namespace qx::kv
