#include "db/dispatch.h"

#include "db/adapter.h"
#include "db/adapters.h"
#include "query/commands.h"

namespace qx::db {
namespace {

// Calls `step` with the adapter of the connection's payload and the payload. One generic arm over every
// variant: a payload without its adapter does not compile here.
template <class Step>
decltype(auto) with_adapter(const DatabaseConnection& c, Step&& step) {
  return std::visit(
      [&]<class C>(const std::shared_ptr<C>& x) -> decltype(auto) {
        static_assert(SqlAdapter<C>, "every connection payload needs its Adapter<C> (db/adapter.h)");
        return step(Adapter<C>{}, x);
      },
      c.handle());
}

// Whether a read-only connection must not send `sql`: the same judgment as the pages' before anything is
// sent, for every kind, since the server's own mode (where there is one) lets some writes through. An adapter
// that refuses writes itself is left to its own refusal, and one may name texts it answers without running
// them (`answers_itself`).
// The text is read with the session's modes (the MySQL family's sql_mode), as its server reads it.
template <class C>
bool refused(const DatabaseConnection& c, std::string_view sql, query::TextModes modes) {
  if constexpr (requires { Adapter<C>::answers_itself(sql); }) {
    if (Adapter<C>::answers_itself(sql)) return false;
  }
  return !c.dialect() || !query::statement_readonly(*c.dialect(), sql, modes);
}

template <class C>
bool refused(const DatabaseConnection& c, std::string_view sql) {
  if (refuses_writes<C> || !c.readonly()) return false;
  return refused<C>(c, sql, database_text_modes(c));
}

template <class C>
bool refused(const DatabaseConnection& c, const std::vector<std::string>& sqls) {
  if (refuses_writes<C> || !c.readonly()) return false;
  const query::TextModes modes = database_text_modes(c);
  for (const auto& sql : sqls)
    if (refused<C>(c, sql, modes)) return true;
  return false;
}

// Calls `step` as with_adapter does, unless the connection is read-only and `texts` may write.
template <class Texts, class Step>
decltype(auto) with_judged(const DatabaseConnection& c, const Texts& texts, Step&& step) {
  return with_adapter(c, [&]<class C>(Adapter<C> adapter, const std::shared_ptr<C>& x) {
    using Op = decltype(step(adapter, x));
    if (refused<C>(c, texts)) return fail_with<typename Op::value_type>(DatabaseError::read_only());
    return step(adapter, x);
  });
}

}  // namespace

asio::awaitable<QueryResult> database_query(DatabaseConnection c, std::string sql) {
  return with_judged(c, sql, [&](auto adapter, const auto& x) { return adapter.query(x, std::move(sql)); });
}

asio::awaitable<RowList> database_select(DatabaseConnection c, std::string sql) {
  return with_judged(c, sql, [&](auto adapter, const auto& x) { return adapter.select(x, std::move(sql)); });
}

asio::awaitable<void> database_execute(DatabaseConnection c, std::string sql) {
  return with_judged(c, sql, [&](auto adapter, const auto& x) { return adapter.execute(x, std::move(sql)); });
}

asio::awaitable<void> database_transaction(DatabaseConnection c, std::vector<std::string> sqls) {
  return with_judged(c, sqls,
                     [&](auto adapter, const auto& x) { return adapter.transaction(x, std::move(sqls)); });
}

asio::awaitable<CountedOutcome> database_counted_transaction(DatabaseConnection c,
                                                             std::vector<std::string> sqls,
                                                             ExpectedCounts expected) {
  auto unchecked = [](asio::awaitable<void> run) -> asio::awaitable<CountedOutcome> {
    co_await std::move(run);
    co_return CountedOutcome{.checked = false};
  };
  // Adapters that cannot tell whether the session had a transaction open answer the mismatch alone.
  auto mismatch_only =
      [](asio::awaitable<std::optional<CountMismatch>> run) -> asio::awaitable<CountedOutcome> {
    co_return CountedOutcome{.mismatch = co_await std::move(run)};
  };
  // Which adapters count is also the connect table's count column, held to these concepts at compile time.
  return with_judged(
      c, sqls,
      [&]<class C>(Adapter<C> adapter, const std::shared_ptr<C>& x) -> asio::awaitable<CountedOutcome> {
        if constexpr (CountsInTransaction<C>) {
          bool counts = true;
          if constexpr (CountsByConnection<C>) counts = adapter.counts_checked(x);
          if (counts) {
            auto run = adapter.counted_transaction(x, std::move(sqls), std::move(expected));
            if constexpr (std::is_same_v<decltype(run), asio::awaitable<CountedOutcome>>)
              return run;
            else
              return mismatch_only(std::move(run));
          }
        }
        return unchecked(adapter.transaction(x, std::move(sqls)));
      });
}

asio::awaitable<ByteBuffer> database_query_reply(DatabaseConnection c, std::string sql,
                                                 std::shared_ptr<FirstRows> first) {
  return with_judged(c, sql, [&](auto adapter, const auto& x) {
    return adapter.query_reply(x, std::move(sql), std::move(first));
  });
}

asio::awaitable<ByteBuffer> database_select_reply(DatabaseConnection c, std::string sql) {
  return with_judged(c, sql,
                     [&](auto adapter, const auto& x) { return adapter.select_reply(x, std::move(sql)); });
}

query::TextModes database_text_modes(const DatabaseConnection& c) {
  return with_adapter(c, [&](auto adapter, const auto& x) {
    if constexpr (requires { adapter.text_modes(*x); })
      return adapter.text_modes(*x);
    else
      return query::TextModes{};
  });
}

asio::awaitable<query::TextModes> database_current_text_modes(DatabaseConnection c) {
  auto known = [](query::TextModes modes) -> asio::awaitable<query::TextModes> { co_return modes; };
  return with_adapter(c, [&](auto adapter, const auto& x) -> asio::awaitable<query::TextModes> {
    if constexpr (requires { adapter.current_text_modes(x); })
      return adapter.current_text_modes(x);
    else
      return known(database_text_modes(c));
  });
}

void database_close(const DatabaseConnection& c) {
  with_adapter(c, [&](auto adapter, const auto& x) {
    if constexpr (requires { adapter.close(*x); }) adapter.close(*x);
  });
}

bool database_releases_here(const DatabaseConnection& c) {
  return with_adapter(c, [&](auto adapter, const auto& x) {
    if constexpr (requires { adapter.releases_here(*x); })
      return adapter.releases_here(*x);
    else
      return false;
  });
}

}  // namespace qx::db
