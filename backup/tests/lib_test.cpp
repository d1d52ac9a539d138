// Program, argument list, password variable and the preview line of each dump tool.

#include "backup/lib.h"

#include <gtest/gtest.h>

namespace qx::backup {
namespace {

using Args = std::vector<std::string>;

// Sets only host, port and password; the rest keeps the struct's defaults, which the tests see as
// plain format without a statement option. Answered by value, so each test changes its own copy.
PostgresBackupConfig pg() {
  PostgresBackupConfig c;
  c.host = "db.example";
  c.port = "5432";
  c.password = "s3cret pass";
  return c;
}

// The password stays unset here, which differs from an empty one: unset gives no environment
// variable at all.
MySqlBackupConfig my() {
  MySqlBackupConfig c;
  c.host = "h";
  c.port = "3306";
  return c;
}

RedisBackupConfig redis() {
  RedisBackupConfig c;
  c.host = "h";
  c.port = "6379";
  return c;
}

// Answers the refusal's text, or "<built>" if the arguments were made, so a missing refusal shows
// up as a mismatch.
std::string refusal(const BackupConfig& config) {
  try {
    build_backup_args(config);
  } catch (const BackupError& e) {
    return e.what();
  }
  return "<built>";
}

// Lists are compared whole, so the order of arguments and the split between them count, not only
// their presence.
TEST(BackupArgs, BuildsEachToolsArgumentList) {
  SqliteBackupConfig two_tables{"", "/data/a.db", {"t1", "my table"}};
  SqliteBackupConfig dashed{"", "-x.db", {}};
  DuckDbBackupConfig duck{"", "d.duckdb", {"t_x"}};
  auto full_pg = pg();
  full_pg.username = "u";
  full_pg.database = "app";
  full_pg.format = BackupFormat::Tar;
  full_pg.statement = BackupStatement::ColumnInsert;
  full_pg.schemas = {"s1", "s2"};
  full_pg.exclude_schemas = {"x"};
  full_pg.tables = {"t"};
  full_pg.exclude_tables = {"e"};
  full_pg.flags = {"--verbose"};
  // Custom text is split like shell words and comes after the flags: this one gives three
  // arguments, the quoted phrase staying one without its quotes.
  full_pg.custom = "--jobs 4 'a phrase'";
  auto inserts = pg();
  inserts.statement = BackupStatement::Insert;
  inserts.format = BackupFormat::Custom;
  auto all_dbs = my();
  all_dbs.tables = {"t1", "t2"};
  all_dbs.ignore_tables = {"db.t", "odd name"};
  auto some_dbs = my();
  some_dbs.username = "qx";
  some_dbs.databases = {"a", "b"};
  some_dbs.flags = {"--single-transaction"};
  auto user_tls = redis();
  // Set but empty, so "--user" is still passed, with an empty argument after it; the plain redis()
  // case has no "--user".
  user_tls.username = "";
  // The two TLS members act independently: {false, true} gives "--insecure" alone and {true,
  // false} gives "--tls" alone.
  user_tls.tls = RedisBackupTlsConfig{false, true};
  auto tls = redis();
  tls.tls = RedisBackupTlsConfig{true, false};

  // SQLite and DuckDB take their tables inside one single ".dump" argument, each name in double
  // quotes. A file name with a leading dash gets "./" in front, so it cannot be read as an option.
  // The DuckDB text is a raw string, so both backslashes before the underscore are really in the
  // argument. MySQL falls back to "--all-databases" when no database is chosen.
  const std::pair<BackupConfig, Args> cases[] = {
      {{SqliteBackupConfig{"", "my db.sqlite", {}}}, {"my db.sqlite", ".dump"}},
      {{two_tables}, {"/data/a.db", R"(.dump "t1" "my table")"}},
      {{dashed}, {"./-x.db", ".dump"}},
      {{duck}, {"d.duckdb", R"(.dump "t\\_x")"}},
      {{pg()}, {"--host", "db.example", "--port", "5432", "--no-password", "--format", "plain"}},
      {{inserts},
       {"--host", "db.example", "--port", "5432", "--no-password", "--format", "custom", "--inserts"}},
      {{full_pg}, {"--host",
                   "db.example",
                   "--port",
                   "5432",
                   "--username",
                   "u",
                   "--no-password",
                   "--dbname",
                   "app",
                   "--format",
                   "tar",
                   "--column-inserts",
                   "--schema",
                   "s1",
                   "--schema",
                   "s2",
                   "--exclude-schema",
                   "x",
                   "--table",
                   "t",
                   "--exclude-table",
                   "e",
                   "--verbose",
                   "--jobs",
                   "4",
                   "a phrase"}},
      {{all_dbs},
       {"--host", "h", "--port", "3306", "--all-databases", "--tables", "t1", "t2", "--ignore-table=db.t",
        "--ignore-table=odd name"}},
      {{some_dbs},
       {"--host", "h", "--port", "3306", "--user", "qx", "--databases", "a", "b", "--single-transaction"}},
      {{redis()}, {"-h", "h", "-p", "6379", "--rdb", "-"}},
      {{user_tls}, {"-h", "h", "-p", "6379", "--user", "", "--insecure", "--rdb", "-"}},
      {{tls}, {"-h", "h", "-p", "6379", "--tls", "--rdb", "-"}},
  };
  // The printed index tells only which tool's settings failed, not which of its cases.
  for (const auto& [config, args] : cases) EXPECT_EQ(build_backup_args(config), args) << config.value.index();
}

// Custom text that cannot be split is refused as a whole, with one message for either kind of open
// quote.
TEST(BackupArgs, RefusesUnsplittableCustomTextAndOptionLikeMySqlNames) {
  auto open_quote = pg();
  open_quote.custom = "--jobs 'unclosed";
  EXPECT_EQ(refusal({open_quote}), "Invalid custom shell arguments");
  auto my_quote = my();
  my_quote.custom = "\"";
  EXPECT_EQ(refusal({my_quote}), "Invalid custom shell arguments");
  auto db = my();
  // The bad name comes second, so checking only the first entry would not pass.
  db.databases = {"ok", "--result-file=/tmp/x"};
  EXPECT_EQ(refusal({db}), "A database name cannot start with \"-\": --result-file=/tmp/x");
  auto table = my();
  table.databases = {"ok"};
  table.tables = {"-t"};
  EXPECT_EQ(refusal({table}), "A table name cannot start with \"-\": -t");
  // Blank custom text adds nothing, not even an empty argument: the seven left are host and port
  // with their values, "--no-password", and "--format plain".
  auto blanks = pg();
  blanks.custom = "   ";
  EXPECT_EQ(build_backup_args({blanks}).size(), 7u);
}

// An empty program path falls back to the tool's usual name, and a given path is kept as it is,
// spaces included. An empty password still sets its variable; only an unset one gives none.
TEST(BackupArgs, ProgramAndPasswordVariable) {
  auto pg_path = pg();
  pg_path.pg_dump_path = "/opt/my tools/pg_dump";
  auto pg_empty = pg();
  pg_empty.password = "";
  auto my_pw = my();
  my_pw.password = "";
  auto redis_pw = redis();
  redis_pw.password = "r";
  const std::tuple<BackupConfig, std::string, std::optional<std::pair<std::string, std::string>>> cases[] = {
      {{SqliteBackupConfig{}}, "sqlite3", std::nullopt},
      {{DuckDbBackupConfig{"/x/duckdb", "", {}}}, "/x/duckdb", std::nullopt},
      {{pg_path}, "/opt/my tools/pg_dump", std::pair{"PGPASSWORD", "s3cret pass"}},
      {{pg_empty}, "pg_dump", std::pair{"PGPASSWORD", ""}},
      {{my()}, "mysqldump", std::nullopt},
      {{my_pw}, "mysqldump", std::pair{"MYSQL_PWD", ""}},
      {{redis_pw}, "redis-cli", std::pair{"REDISCLI_AUTH", "r"}},
  };
  for (const auto& [config, program, env] : cases) {
    EXPECT_EQ(backup_program(config), program);
    auto got = backup_password_env(config);
    // Presence is compared first, and the members only when both sides hold a value, so a mismatch
    // is reported without reading an empty optional.
    EXPECT_EQ(got.has_value(), env.has_value()) << program;
    if (got && env) {
      EXPECT_EQ(got->name, env->first);
      EXPECT_EQ(got->value, env->second);
    }
  }
}

// A password travels in the tool's environment variable alone: never in an argument, which any local user
// can read from the process list, nor in the preview line.
TEST(BackupArgs, APasswordIsNeverAnArgument) {
  // All three passwords contain "s3cret", so a single substring search serves every tool and also
  // finds a password embedded in a longer argument.
  auto pg_pw = pg();
  pg_pw.username = "u";
  pg_pw.password = "pg-s3cret";
  auto my_pw = my();
  my_pw.username = "u";
  my_pw.password = "my-s3cret";
  my_pw.databases = {"app"};
  auto redis_pw = redis();
  redis_pw.username = "u";
  redis_pw.password = "redis-s3cret";
  const std::tuple<BackupConfig, std::string, std::string> cases[] = {
      {{pg_pw}, "PGPASSWORD", "pg-s3cret"},
      {{my_pw}, "MYSQL_PWD", "my-s3cret"},
      {{redis_pw}, "REDISCLI_AUTH", "redis-s3cret"},
  };
  for (const auto& [config, variable, password] : cases) {
    for (const auto& arg : build_backup_args(config)) {
      EXPECT_EQ(arg.find("s3cret"), std::string::npos) << variable << ": " << arg;
    }
    EXPECT_EQ(backup_command_line(config).find("s3cret"), std::string::npos) << variable;
    const auto env = backup_password_env(config);
    // Stops the test here, as the next lines read through the optional.
    ASSERT_TRUE(env.has_value()) << variable;
    EXPECT_EQ(env->name, variable);
    EXPECT_EQ(env->value, password);
  }
}

TEST(BackupPreview, QuotesForAShellAndNeverShowsThePassword) {
  EXPECT_EQ(backup_command_line({SqliteBackupConfig{"", "/home/me/my db.sqlite", {}}}),
            "sqlite3 '/home/me/my db.sqlite' .dump");
  // The table it's! first becomes .dump "it's!" and is then quoted for the shell. The single quote
  // and the exclamation mark each close the quoting, stand behind a backslash, and open it again.
  // The path is quoted because of its tilde, while a.db needs nothing.
  EXPECT_EQ(backup_command_line({SqliteBackupConfig{"~/bin/sqlite3", "a.db", {"it's!"}}}),
            R"('~/bin/sqlite3' a.db '.dump "it'\''s'\!'"')");
  const auto line = backup_command_line({pg()});
  EXPECT_EQ(line, "pg_dump --host db.example --port 5432 --no-password --format plain");
  EXPECT_EQ(line.find("s3cret"), std::string::npos);
  // An empty value must appear as '' in the line; left out, a shell would hand "--port" to
  // "--host" as its value.
  auto empty_host = my();
  empty_host.host = "";
  EXPECT_EQ(backup_command_line({empty_host}), "mysqldump --host '' --port 3306 --all-databases");
}

}  // namespace
}  // namespace qx::backup
