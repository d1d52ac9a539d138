/*
 * Builds the two command errors with fixed wording, each naming the command and the argument or
 * field concerned.
 */
#include "commands/error.h"

namespace qx::commands {

// The text names the key before the command, the reverse of the parameter order, so swapped
// arguments still compile but mislead.
CommandError CommandError::argument(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return {CommandErrorKind::Argument, std::move(text)};
}

CommandError CommandError::state_missing(std::string_view command, std::string_view field) {
  std::string text = "state not managed for field `";
  text.append(field).append("` on command `").append(command);
  text += "`. You must call `.manage()` before using this command";
  return {CommandErrorKind::StateMissing, std::move(text)};
}

}  // namespace qx::commands
