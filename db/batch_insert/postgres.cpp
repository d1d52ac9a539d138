// PostgreSQL, CockroachDB and QuestDB: a second connection opened with the stored one's settings (its
// `initial` runs again), so the window's connection stays free during a long insert. Each statement commits
// on its own; waiting for every commit's WAL flush made a million rows take minutes, so the session commits
// asynchronously and restores its own setting for the last statement, whose synchronous commit makes every
// earlier one durable too.

#include "db/postgres/postgres.h"

#include "db/batch_insert/arms.h"
#include "db/result_names.h"
#include "result/error.h"
#include "result/value.h"

namespace qx::db {
namespace {

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out.push_back('\'');
    out.push_back(ch);
  }
  out.push_back('\'');
  return out;
}

// The session's synchronous_commit before it was turned off, or none where the server has no such setting
// (the engines that only speak the protocol).
asio::awaitable<std::optional<std::string>> commit_asynchronously(PostgresPtr second) {
  try {
    auto setting = PostgresAdapter::select(
        second,
        "SELECT current_setting('synchronous_commit'), set_config('synchronous_commit', 'off', false);");
    RowList rows = co_await std::move(setting);
    if (rows.empty() || rows[0].empty()) co_return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&rows[0][0].v)) co_return *text;
  } catch (const DatabaseError&) {
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> PostgresAdapter::batch_insert(PostgresPtr c, SharedChunks chunks) {
  pg::PgConfig config;
  {
    auto locking = c->mutex.lock();
    auto lock = co_await std::move(locking);
    config = c->client->config();
  }
  c.reset();
  auto opening = postgres_open(std::move(config));
  PostgresPtr second = co_await std::move(opening);
  chunks->set_quotes(testdata::QuoteStyle::EscapeString);
  std::optional<std::string> restore;
  if (!chunks->exhausted()) {
    auto turning = commit_asynchronously(second);
    restore = co_await std::move(turning);
  }
  while (auto statement = chunks->next_chunk()) {
    if (restore && chunks->exhausted()) {
      auto setting = PostgresAdapter::execute(second, "SET synchronous_commit = " + quoted(*restore) + ";");
      co_await std::move(setting);
      restore.reset();
    }
    auto running = PostgresAdapter::execute(second, std::move(*statement));
    co_await std::move(running);
  }
}

}  // namespace qx::db
