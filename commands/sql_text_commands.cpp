// The SQL text commands: text in, text out; the work is query/'s. A text may be a whole dump, so each
// command reads its arguments and then does its work on the runtime's blocking pool, never on the main
// thread. The job owns a copy of its text: a blocking job runs to its end even when the task that awaits it
// is stopped by the shutdown, and the call it came from goes with that task.

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"
#include "db/dispatch.h"
#include "db/store.h"
#include "query/commands.h"
#include "query/error.h"
#include "settings/config.h"

namespace qx::commands {
namespace {

// The db argument may name any SQL kind: one without its row in query/'s dialect table would fail every
// command here for that kind, so the build fails instead.
#define QX_KIND_HAS_DIALECT(kind, name) \
  static_assert(query::dialect_for_kind(name).has_value(), "no SQL dialect for the kind " name);
QX_SQL_CONNECTION_KINDS(QX_KIND_HAS_DIALECT)
#undef QX_KIND_HAS_DIALECT

std::string_view dialect_argument(const Args& args) {
  return settings::sql_database_kind_name(args.sql_kind("db"));
}

template <class Job>
asio::awaitable<Reply> on_pool(Context& ctx, Job job) {
  co_return co_await ctx.runtime.run_blocking(std::move(job));
}

// How the calling window's server reads text now (the MySQL family's sql_mode), so that the statements the
// page cuts are the ones its server will see; the defaults where the window has no connection.
asio::awaitable<query::TextModes> window_modes(Context& ctx, const std::string& label) {
  try {
    auto connection = co_await ctx.connections.get(label);
    co_return co_await db::database_current_text_modes(connection);
  } catch (const db::DatabaseCommandError&) {
    co_return query::TextModes{};
  }
}

}  // namespace

asio::awaitable<Reply> format(Context& ctx, const Call& call) {
  auto job = [sql = Args(call).text("sql")] { return Reply(json_raw(query::format_command(sql))); };
  return on_pool(ctx, std::move(job));
}

asio::awaitable<Reply> minify(Context& ctx, const Call& call) {
  Args args(call);
  auto db = dialect_argument(args);
  auto job = [db, sql = std::string(args.borrowed_text("sql"))] {
    return Reply(json_raw(query::minify_command(db, sql)));
  };
  return on_pool(ctx, std::move(job));
}

asio::awaitable<Reply> statement_readonly(Context& ctx, const Call& call) {
  Args args(call);
  auto db = dialect_argument(args);
  auto sql = std::string(args.borrowed_text("sql"));
  auto modes = co_await window_modes(ctx, call.label);
  auto job = [db, sql = std::move(sql), modes] {
    return Reply(json_raw(query::statement_readonly_command(db, sql, modes)));
  };
  co_return co_await on_pool(ctx, std::move(job));
}

asio::awaitable<Reply> statements_position(Context& ctx, const Call& call) {
  Args args(call);
  auto db = dialect_argument(args);
  auto sql = std::string(args.borrowed_text("sql"));
  auto modes = co_await window_modes(ctx, call.label);
  auto job = [db, sql = std::move(sql), modes] {
    try {
      return Reply(json_raw(query::statements_position_command(db, sql, modes)));
    } catch (const query::QueryError&) {
      throw CommandError::null_failure();  // text that does not tokenize fails without a message
    }
  };
  co_return co_await on_pool(ctx, std::move(job));
}

asio::awaitable<Reply> ddl_type(Context& ctx, const Call& call) {
  Args args(call);
  auto db = dialect_argument(args);
  auto job = [db, sqls = args.texts("sqls")] { return Reply(json_raw(query::ddl_type_command(db, sqls))); };
  return on_pool(ctx, std::move(job));
}

}  // namespace qx::commands
