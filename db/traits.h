#pragma once
// The one vocabulary of the HTTP families' traits: Engine<C> (engines/http_engines.cpp) and Service<C>
// (services/http_services.cpp) say what differs between their kinds with these members, and each family's
// adapter is one shape over them. Every traits type declares every member; one the kind lacks is declared
// `= kFallback`, so a misspelt name leaves the real member undeclared and Traits<T> fails the build instead
// of the shape silently taking the fallback; a misspelt one beside the real one's `= kFallback` is refused by
// traits_check (scripts/check-traits.py), which allows no member outside this vocabulary.
//
//   kind             DatabaseErrorKind: what the client's failures become (rethrow_wrapped, adapter.h)
//   open             (Runtime&, const ConnectionConfig&, bool testing) -> std::shared_ptr<C>
//   test_statement   const char*: the statement a connection test runs
//   version          (client) -> awaitable<std::optional<std::string>>, what a test reports after its
//                    statement | kVersionFromTest: the statement's first text | kFallback: nothing
//   client           (C&) -> the client each call below takes
//   query            (client, sql) -> awaitable<R>: one statement, R holding its rows
//   into             (client, sql, RowSink&, bool query) -> awaitable<R>: its rows into a sink as they arrive
//   document         (EncodingRowSink&&, const R&) -> ByteBuffer | kFallback: the sink's document of R
//   select           (client, sql) -> awaitable<RowList> | kFallback: the rows of query
//   execute          (client, sql) -> awaitable<…> | kFallback: query, its result dropped
//   transaction      (client, sqls) -> awaitable<…> | TransactionTexts run around the texts |
//                    kFallback: one execute after another until the first failure
//   read_only_error  () -> DatabaseError: writes refused before any request | kFallback: writes allowed
//   batch_runs       std::size_t: a batch insert's statements in flight | kFallback: kConcurrentChunkRuns
//   batch_client     (C&) -> the copy a batch insert's statements run on | kFallback: a copy of client
//   batch_statement  (copy&, sql) -> awaitable<…> | kFallback: execute on the copy

#include <asio.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "db/result_names.h"
#include "result/encoding_row_sink.h"
#include "result/value.h"
#include "support/byte_buffer.h"

namespace qx::db {

// An optional member the kind does not have: the shape does the fallback the table above names.
struct Fallback {};
inline constexpr Fallback kFallback{};

// `version = kVersionFromTest`: the test statement's first text is the version.
struct VersionFromTest {};
inline constexpr VersionFromTest kVersionFromTest{};

// `transaction = TransactionTexts{…}`: the statements run around a transaction's texts.
struct TransactionTexts {
  const char* begin;
  const char* commit;
  const char* rollback;
};

template <class M>
inline constexpr bool falls_back = std::is_same_v<std::remove_cvref_t<M>, Fallback>;
template <class M>
inline constexpr bool is_texts = std::is_same_v<std::remove_cvref_t<M>, TransactionTexts>;
template <class M>
inline constexpr bool is_version_from_test = std::is_same_v<std::remove_cvref_t<M>, VersionFromTest>;

// Every member of the vocabulary declared, each with its own message.
template <class T>
consteval bool declares_the_vocabulary() {
  static_assert(
      requires { T::kind; }, "traits must declare `kind`");
  static_assert(
      requires { T::open; }, "traits must declare `open`");
  static_assert(
      requires { T::test_statement; }, "traits must declare `test_statement`");
  static_assert(
      requires { T::version; }, "traits must declare `version` (or `= kVersionFromTest`, `= kFallback`)");
  static_assert(
      requires { T::client; }, "traits must declare `client`");
  static_assert(
      requires { T::query; }, "traits must declare `query`");
  static_assert(
      requires { T::into; }, "traits must declare `into`");
  static_assert(
      requires { T::document; }, "traits must declare `document` (or `= kFallback`)");
  static_assert(
      requires { T::select; }, "traits must declare `select` (or `= kFallback`)");
  static_assert(
      requires { T::execute; }, "traits must declare `execute` (or `= kFallback`)");
  static_assert(
      requires { T::transaction; }, "traits must declare `transaction` (or `= kFallback`)");
  static_assert(
      requires { T::read_only_error; }, "traits must declare `read_only_error` (or `= kFallback`)");
  static_assert(
      requires { T::batch_runs; }, "traits must declare `batch_runs` (or `= kFallback`)");
  static_assert(
      requires { T::batch_client; }, "traits must declare `batch_client` (or `= kFallback`)");
  static_assert(
      requires { T::batch_statement; }, "traits must declare `batch_statement` (or `= kFallback`)");
  return true;
}

// A family's shape reaches its traits only through this, so each is checked where it is used.
template <class T>
requires(declares_the_vocabulary<T>()) using Traits = T;

// One statement for its effect: the traits' execute, else query with its result dropped.
template <class S, class Client>
asio::awaitable<void> execute_with(Client& client, std::string sql) {
  if constexpr (falls_back<decltype(S::execute)>) {
    auto running = S::query(client, std::move(sql));
    co_await std::move(running);
  } else {
    auto running = S::execute(client, std::move(sql));
    co_await std::move(running);
  }
}

// One statement of a batch insert on its copy of the client.
template <class S, class Copy>
asio::awaitable<void> batch_statement_with(Copy& copy, std::string sql) {
  if constexpr (falls_back<decltype(S::batch_statement)>) {
    auto running = execute_with<S>(copy, std::move(sql));
    co_await std::move(running);
  } else {
    auto running = S::batch_statement(copy, std::move(sql));
    co_await std::move(running);
  }
}

// The copy of the client a batch insert's statements run on.
template <class S, class C>
auto batch_client_of(C& c) {
  if constexpr (falls_back<decltype(S::batch_client)>) {
    return std::remove_cvref_t<decltype(S::client(c))>(S::client(c));
  } else {
    return S::batch_client(c);
  }
}

template <class S>
constexpr std::size_t batch_runs_of(std::size_t fallback) {
  if constexpr (falls_back<decltype(S::batch_runs)>) {
    return fallback;
  } else {
    return S::batch_runs;
  }
}

// The reply document of a statement's rows, encoded into `rows` while they arrived.
template <class S, class R>
ByteBuffer document_of(EncodingRowSink&& rows, const R& result) {
  if constexpr (falls_back<decltype(S::document)>) {
    return std::move(rows).document(result);
  } else {
    return S::document(std::move(rows), result);
  }
}

// A connection test over a family's adapter A: the test statement, then the version.
template <class S, class A>
asio::awaitable<std::optional<std::string>> test_with(typename A::Ptr c) {
  if constexpr (is_version_from_test<decltype(S::version)>) {
    auto reading = A::select(std::move(c), S::test_statement);
    co_return take_first_string(co_await std::move(reading));
  } else {
    auto testing = A::query(c, S::test_statement);
    co_await std::move(testing);
    if constexpr (falls_back<decltype(S::version)>) {
      co_return std::nullopt;
    } else {
      auto asking = S::version(S::client(*c));
      co_return co_await std::move(asking);
    }
  }
}

}  // namespace qx::db
