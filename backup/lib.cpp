/*
 * Translates backup settings into what is needed to start a dump tool: program, arguments and
 * password variable. Each public function visits the config's variant and hands the record to the
 * code for its kind, without keeping state between calls. The argument builders never read the
 * password field; it leaves only through backup_password_env. backup_command_line joins the
 * program and arguments from the same functions, so the line shown follows any change made to
 * them.
 */
#include "backup/lib.h"

#include "support/overload.h"
#include "support/shell_words.h"

namespace qx::backup {
namespace {

// Repeats the flag before each value: tables a and b give --table a --table b. Flag and value are
// separate entries, so a value with spaces stays whole, and an empty list adds nothing.
void add_pairs(std::vector<std::string>& args, std::string_view flag,
               const std::vector<std::string>& values) {
  for (const auto& value : values) {
    args.emplace_back(flag);
    args.push_back(value);
  }
}

// Flags are taken as finished arguments, one entry each, while the custom text is split by shell
// rules first: --jobs 2 becomes two entries. Text that cannot be split, such as one with an open
// quote, raises BackupError.
void add_custom(std::vector<std::string>& args, const std::vector<std::string>& flags,
                const std::string& custom) {
  args.insert(args.end(), flags.begin(), flags.end());
  if (custom.empty()) return;
  auto words = split_shell_words(custom);
  if (!words) throw BackupError::custom_arguments();
  args.insert(args.end(), words->begin(), words->end());
}

// The shell's dot-command reader takes an argument in double quotes with C-style backslash escapes, and
// `.dump` matches it with LIKE ... ESCAPE '\'.
std::string dump_name(const std::string& name) {
  // Two passes, in this order, since the quoting must also double the backslashes added for LIKE.
  // The name a_b becomes a\_b here and "a\\_b" below; the shell reads that back as a\_b, which
  // LIKE matches as a plain underscore.
  std::string pattern;
  for (char c : name) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  std::string out = "\"";
  for (char c : pattern) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// sqlite3 reads a first argument starting with "-" as an option and has no "--".
std::string shell_database_path(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// The whole .dump command is one argument, because the shell runs an argument after the database
// path as a command.
std::vector<std::string> shell_args(const std::string& database_path,
                                    const std::vector<std::string>& tables) {
  return {shell_database_path(database_path), dump_command(tables)};
}

// Meant for names that stand alone as arguments. Ignored tables need no such check, as they follow
// --ignore-table= within the same argument.
void refuse_option_like(const std::vector<std::string>& names, std::string_view what) {
  for (const auto& name : names) {
    if (!name.empty() && name[0] == '-')
      throw BackupError(BackupErrorKind::UnsafeName,
                        std::string(what) + " name cannot start with \"-\": " + name);
  }
}

std::vector<std::string> postgres_args(const PostgresBackupConfig& c) {
  std::vector<std::string> args = {"--host", c.host, "--port", c.port};
  if (!c.username.empty()) args.insert(args.end(), {"--username", c.username});
  // Keeps pg_dump from prompting: without a usable password it fails instead of waiting for an
  // answer nobody can type.
  args.emplace_back("--no-password");
  if (!c.database.empty()) args.insert(args.end(), {"--dbname", c.database});
  // Indexed by the enumerator's value, so the order must follow BackupFormat: Custom is 1 and
  // gives "custom".
  static constexpr const char* kFormats[] = {"plain", "custom", "tar"};
  args.insert(args.end(), {"--format", kFormats[static_cast<int>(c.format)]});
  // Copy adds no option, since COPY statements are what pg_dump writes by default.
  if (c.statement == BackupStatement::Insert) args.emplace_back("--inserts");
  if (c.statement == BackupStatement::ColumnInsert) args.emplace_back("--column-inserts");
  add_pairs(args, "--schema", c.schemas);
  add_pairs(args, "--exclude-schema", c.exclude_schemas);
  add_pairs(args, "--table", c.tables);
  add_pairs(args, "--exclude-table", c.exclude_tables);
  add_custom(args, c.flags, c.custom);
  return args;
}

std::vector<std::string> mysql_args(const MySqlBackupConfig& c) {
  refuse_option_like(c.databases, "A database");
  refuse_option_like(c.tables, "A table");
  std::vector<std::string> args = {"--host", c.host, "--port", c.port};
  if (!c.username.empty()) args.insert(args.end(), {"--user", c.username});
  if (c.databases.empty()) {
    args.emplace_back("--all-databases");
  } else {
    args.emplace_back("--databases");
    args.insert(args.end(), c.databases.begin(), c.databases.end());
  }
  // Must come after the database names. For database shop and table orders the arguments read
  // --databases shop --tables orders; --tables overrides --databases in mysqldump, which then
  // takes shop as the database and orders as a table in it.
  if (!c.tables.empty()) {
    args.emplace_back("--tables");
    args.insert(args.end(), c.tables.begin(), c.tables.end());
  }
  for (const auto& table : c.ignore_tables) args.push_back("--ignore-table=" + table);
  add_custom(args, c.flags, c.custom);
  return args;
}

std::vector<std::string> redis_args(const RedisBackupConfig& c) {
  std::vector<std::string> args = {"-h", c.host, "-p", c.port};
  if (c.username) args.insert(args.end(), {"--user", *c.username});
  if (c.tls && c.tls->enabled) args.emplace_back("--tls");
  if (c.tls && c.tls->insecure) args.emplace_back("--insecure");
  // The dash sends the RDB dump to standard output, from where the runner copies it into the
  // backup file.
  args.insert(args.end(), {"--rdb", "-"});
  return args;
}

}  // namespace

// Without tables the result is a bare .dump, which dumps the whole database; tables a and b give
// .dump "a" "b".
std::string dump_command(const std::vector<std::string>& tables) {
  std::string out = ".dump";
  for (const auto& table : tables) out += " " + dump_name(table);
  return out;
}

// A bare default such as pg_dump is looked up in PATH when start_child spawns it.
std::string backup_program(const BackupConfig& config) {
  auto pick = [](const std::string& path, const char* fallback) { return path.empty() ? fallback : path; };
  return std::visit(Overload{
                        [&](const SqliteBackupConfig& c) { return pick(c.sqlite3_path, "sqlite3"); },
                        [&](const DuckDbBackupConfig& c) { return pick(c.duckdb_path, "duckdb"); },
                        [&](const PostgresBackupConfig& c) { return pick(c.pg_dump_path, "pg_dump"); },
                        [&](const MySqlBackupConfig& c) { return pick(c.mysqldump_path, "mysqldump"); },
                        [&](const RedisBackupConfig& c) { return pick(c.redis_cli_path, "redis-cli"); },
                    },
                    config.value);
}

// No password and an empty one differ: an empty one yields a variable with an empty value, which
// start_child puts in place of an inherited one, while nullopt leaves the inherited environment as
// it is. The lambdas spell out their return type because std::visit needs the same type from every
// alternative.
std::optional<EnvVar> backup_password_env(const BackupConfig& config) {
  auto maybe = [](const char* name, const std::optional<std::string>& password) -> std::optional<EnvVar> {
    if (!password) return std::nullopt;
    return EnvVar{name, *password};
  };
  return std::visit(Overload{
                        [](const SqliteBackupConfig&) -> std::optional<EnvVar> { return std::nullopt; },
                        [](const DuckDbBackupConfig&) -> std::optional<EnvVar> { return std::nullopt; },
                        [](const PostgresBackupConfig& c) -> std::optional<EnvVar> {
                          return EnvVar{"PGPASSWORD", c.password};
                        },
                        [&](const MySqlBackupConfig& c) { return maybe("MYSQL_PWD", c.password); },
                        [&](const RedisBackupConfig& c) { return maybe("REDISCLI_AUTH", c.password); },
                    },
                    config.value);
}

std::vector<std::string> build_backup_args(const BackupConfig& config) {
  return std::visit(Overload{
                        [](const SqliteBackupConfig& c) { return shell_args(c.database_path, c.tables); },
                        [](const DuckDbBackupConfig& c) { return shell_args(c.database_path, c.tables); },
                        [](const PostgresBackupConfig& c) { return postgres_args(c); },
                        [](const MySqlBackupConfig& c) { return mysql_args(c); },
                        [](const RedisBackupConfig& c) { return redis_args(c); },
                    },
                    config.value);
}

std::string backup_command_line(const BackupConfig& config) {
  // Built first, so settings that are refused throw here just as they do in build_backup_args, and
  // no partial line is returned.
  const auto args = build_backup_args(config);
  return quote_shell_word(backup_program(config)) + " " + join_shell_words(args);
}

}  // namespace qx::backup
