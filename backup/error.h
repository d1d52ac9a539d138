#pragma once
// The one error of the backup subsystem: what() is the text the page shows.

#include <string>

#include "support/error.h"

namespace qx::backup {

enum class BackupErrorKind {
  CustomArguments,  // the custom text does not split into shell words
  UnsafeName,       // a name the tool would read as an option
  Port,             // a port that is not a 16-bit number (tunnel only)
  Start,            // the tool could not be started
  Tunnel,           // the SSH tunnel could not be opened
  Output,           // the backup file could not be made
};

class BackupError : public KindedError<BackupErrorKind> {
 public:
  using KindedError::KindedError;
  static BackupError custom_arguments() {
    return {BackupErrorKind::CustomArguments, "Invalid custom shell arguments"};
  }
};

}  // namespace qx::backup
