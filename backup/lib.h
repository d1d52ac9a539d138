#pragma once
// From backup settings to a dump tool's command line: the program, its argument list (each element one
// argv entry, nothing quoted) and the one environment variable that carries the password. Pure: touches
// no file, network or process.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/config.h"
#include "backup/error.h"

namespace qx::backup {

struct EnvVar {
  std::string name;
  std::string value;
};

// The configured tool path, or the kind's default program name when it is empty.
std::string backup_program(const BackupConfig& config);

// PGPASSWORD always for PostgreSQL, MYSQL_PWD or REDISCLI_AUTH when a password is present, else none.
std::optional<EnvVar> backup_password_env(const BackupConfig& config);

// The tool's arguments. Throws BackupError: "Invalid custom shell arguments", or a MySQL database or
// table name that starts with "-" (mysqldump would read it as an option).
std::vector<std::string> build_backup_args(const BackupConfig& config);

// The program and arguments as one line for a POSIX shell, for the user to read before a run. The
// password is never part of it.
std::string backup_command_line(const BackupConfig& config);

// The `.dump` argument of the SQLite and DuckDB shells: each table name quoted for the shell's
// dot-command reader, with the LIKE wildcards % and _ escaped, so that exactly the named tables are dumped.
std::string dump_command(const std::vector<std::string>& tables);

}  // namespace qx::backup
