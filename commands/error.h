#pragma once
// The command layer's own error. what() is the reply text; kind() says which rule produced it.

#include <string>
#include <string_view>

#include "support/error.h"

namespace qx::commands {

enum class CommandErrorKind {
  Argument,      // a named argument could not be read
  StateMissing,  // a shared object the command takes is not registered
  Failed,        // a body failed with a text of its own
  NullFailure,   // the call fails with JSON null instead of a text
};

class CommandError : public KindedError<CommandErrorKind> {
 public:
  using KindedError::KindedError;

  static CommandError argument(std::string_view command, std::string_view key, std::string_view reason);
  static CommandError state_missing(std::string_view command, std::string_view field);
  static CommandError failed(std::string message) { return {CommandErrorKind::Failed, std::move(message)}; }
  static CommandError null_failure() { return {CommandErrorKind::NullFailure, "null"}; }
};

}  // namespace qx::commands
