#pragma once
// An engine family's adapter: Adapter<C> for each connection payload C of DatabaseConnection (connection.h).
// dispatch.cpp and batch_insert.cpp reach every engine through it, in one generic arm per operation, so a
// payload without its specialisation does not compile there. With P = std::shared_ptr<C>, each one has:
//
//   static asio::awaitable<QueryResult> query(P, std::string sql);
//   static asio::awaitable<RowList> select(P, std::string sql);
//   static asio::awaitable<void> execute(P, std::string sql);
//   static asio::awaitable<void> transaction(P, std::vector<std::string> sqls);
//   static asio::awaitable<ByteBuffer> query_reply(P, std::string sql, std::shared_ptr<FirstRows> first);
//   static asio::awaitable<ByteBuffer> select_reply(P, std::string sql);
//   static asio::awaitable<void> batch_insert(P, std::shared_ptr<InsertStatementChunks> chunks);
//
// and may have
//   static constexpr bool read_only = true;  // writes refused with an error of its own, before the setting's
//   static void close(C&);                   // ends a request in flight when the window lets go
//   static asio::awaitable<CountedOutcome or std::optional<CountMismatch>>
//       counted_transaction(P, std::vector<std::string> sqls, ExpectedCounts expected);
//   static bool counts_checked(const P&);    // with counted_transaction: whether this connection counts
//
// Whether a kind checks counts is the connect table's count column (connect.cpp), held to these at compile
// time.

#include <asio.hpp>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "result/error.h"
#include "result/first_rows.h"
#include "result/value.h"
#include "support/byte_buffer.h"
#include "testdata/random.h"

namespace qx::db {

class InsertStatementChunks;  // batch_insert/batch_insert.h
using SharedChunks = std::shared_ptr<InsertStatementChunks>;

template <class C>
struct Adapter;

template <class C>
concept SqlAdapter = requires(std::shared_ptr<C> p, std::string s, std::vector<std::string> v,
                              std::shared_ptr<FirstRows> f, SharedChunks chunks) {
  { Adapter<C>::query(p, s) } -> std::same_as<asio::awaitable<QueryResult>>;
  { Adapter<C>::select(p, s) } -> std::same_as<asio::awaitable<RowList>>;
  { Adapter<C>::execute(p, s) } -> std::same_as<asio::awaitable<void>>;
  { Adapter<C>::transaction(p, v) } -> std::same_as<asio::awaitable<void>>;
  { Adapter<C>::query_reply(p, s, f) } -> std::same_as<asio::awaitable<ByteBuffer>>;
  { Adapter<C>::select_reply(p, s) } -> std::same_as<asio::awaitable<ByteBuffer>>;
  { Adapter<C>::batch_insert(p, chunks) } -> std::same_as<asio::awaitable<void>>;
};

// The adapter runs an apply inside a transaction it can roll back and holds each count to the one expected.
template <class C>
concept CountsInTransaction = requires(std::shared_ptr<C> p, std::vector<std::string> v, ExpectedCounts e) {
  Adapter<C>::counted_transaction(p, v, e);
};

// ... and says, connection by connection, whether it does.
template <class C>
concept CountsByConnection = CountsInTransaction<C> && requires(const std::shared_ptr<C>& p) {
  { Adapter<C>::counts_checked(p) } -> std::same_as<bool>;
};

template <class C>
inline constexpr bool refuses_writes = [] {
  if constexpr (requires { Adapter<C>::read_only; }) {
    return Adapter<C>::read_only;
  } else {
    return false;
  }
}();

// An operation that fails with `error` when awaited.
template <class T>
asio::awaitable<T> fail_with(DatabaseError error) {
  throw error;
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return T();
  }
}

// The one way a client's failure becomes a DatabaseError of `kind`, called inside a catch: this program's own
// errors pass through (a DatabaseError already made, the reply encoder's DatabaseCommandError, a batch's
// BatchInsertError); anything else is the client's, wrapped with its text.
[[noreturn]] inline void rethrow_wrapped(DatabaseErrorKind kind) {
  try {
    throw;
  } catch (const DatabaseError&) {
    throw;
  } catch (const DatabaseCommandError&) {
    throw;
  } catch (const testdata::BatchInsertError&) {
    throw;
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind);
  }
}

// An apply's transaction the server would not start, called inside the catch of its start text: nothing
// else was sent. The server's text is kept; a question for the user passes on.
[[noreturn]] inline void rethrow_refused_transaction(DatabaseErrorKind kind) {
  try {
    rethrow_wrapped(kind);
  } catch (const DatabaseError& e) {
    throw DatabaseError(kind, "The server refused the transaction; nothing was applied: " + e.inner(),
                        e.cause());
  }
}

// Runs a plain client call, its failure wrapped as `kind`.
template <class F>
auto client_call(DatabaseErrorKind kind, F make) {
  try {
    return make();
  } catch (const std::exception&) {
    rethrow_wrapped(kind);
  }
}

// Awaits a client call, its failure wrapped as `kind`.
template <class T>
asio::awaitable<T> wrapped(DatabaseErrorKind kind, asio::awaitable<T> call) {
  try {
    co_return co_await std::move(call);
  } catch (const std::exception&) {
    rethrow_wrapped(kind);
  }
}

inline asio::awaitable<void> wrapped(DatabaseErrorKind kind, asio::awaitable<void> call) {
  try {
    co_await std::move(call);
  } catch (const std::exception&) {
    rethrow_wrapped(kind);
  }
}

}  // namespace qx::db
