// The SQL text commands: text in, text out, on the main thread; the work is query/'s.

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"
#include "query/commands.h"
#include "query/error.h"

namespace qx::commands {
namespace {

std::string_view dialect_argument(const Args& args) { return settings::sql_database_kind_name(args.sql_kind("db")); }

}  // namespace

Reply format(Context&, const Call& call) { return json_raw(query::format_command(Args(call).text("sql"))); }

Reply minify(Context&, const Call& call) {
  Args args(call);
  auto db = dialect_argument(args);
  return json_raw(query::minify_command(db, args.borrowed_text("sql")));
}

Reply statement_readonly(Context&, const Call& call) {
  Args args(call);
  auto db = dialect_argument(args);
  return json_raw(query::statement_readonly_command(db, args.borrowed_text("sql")));
}

Reply statements_position(Context&, const Call& call) {
  Args args(call);
  auto db = dialect_argument(args);
  auto sql = args.borrowed_text("sql");
  try {
    return json_raw(query::statements_position_command(db, sql));
  } catch (const query::QueryError&) {
    throw CommandError::null_failure();  // text that does not tokenize fails without a message
  }
}

Reply ddl_type(Context&, const Call& call) {
  Args args(call);
  auto db = dialect_argument(args);
  auto sqls = args.texts("sqls");
  return json_raw(query::ddl_type_command(db, sqls));
}

}  // namespace qx::commands
