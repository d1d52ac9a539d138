// The batch insert's dispatch: one generic arm over every connection payload's adapter (Adapter<C>::
// batch_insert), so a payload without one does not compile. A sequential arm runs `chunks->next_chunk()`
// statements one after another; an HTTP engine or service passes its client's run of one statement to
// run_chunks_concurrently with kConcurrentChunkRuns (kD1ConcurrentChunkRuns for D1) and wraps the failure in
// its DatabaseError kind.

#include "db/batch_insert/batch_insert.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel.hpp>
#include <map>
#include <vector>

#include "db/adapters.h"
#include "result/error.h"

namespace qx::db {
namespace {

// The runs in flight, shared with their completion handlers, which may run after the loop has returned. It
// also keeps the starter alive: a coroutine lambda's captures live in the lambda, not in the runs' frames.
struct Flights {
  Flights(const asio::any_io_executor& ex, std::size_t limit, ChunkStarter starter)
      : done(ex, limit), start(std::move(starter)) {}
  asio::experimental::channel<void(asio::error_code, std::exception_ptr)> done;
  ChunkStarter start;
  std::map<std::uint64_t, asio::cancellation_signal> signals;  // per run in flight, for abandoning it
  std::vector<std::uint64_t> ended;  // runs whose signal can go once their handler has returned
  std::uint64_t next_id = 0;
};

// Everything here, the runs and their completions included, happens on one strand.
asio::awaitable<void> concurrent_loop(InsertStatementChunks& chunks, std::size_t limit, ChunkStarter start) {
  auto ex = co_await asio::this_coro::executor;
  auto flights = std::make_shared<Flights>(ex, limit, std::move(start));
  chunks.run_concurrently();
  std::size_t in_flight = 0;
  for (;;) {
    while (in_flight < limit) {
      auto statement = chunks.next_chunk();
      if (!statement) break;
      const std::uint64_t id = flights->next_id++;
      auto& signal = flights->signals[id];
      auto run = flights->start(std::move(*statement));
      asio::co_spawn(ex, std::move(run),
                     asio::bind_cancellation_slot(signal.slot(),
                                                  [flights, id, progress = chunks.progress(),
                                                   rows = chunks.taken_rows()](std::exception_ptr failure) {
                                                    if (!failure) progress->rows += rows;
                                                    flights->ended.push_back(id);
                                                    flights->done.try_send(asio::error_code{}, failure);
                                                  }));
      ++in_flight;
    }
    if (in_flight == 0) co_return;
    auto [ec, failure] =
        co_await flights->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) throw asio::system_error(ec);
    --in_flight;
    for (auto id : flights->ended) flights->signals.erase(id);
    flights->ended.clear();
    if (failure) {
      // The others are abandoned; waiting for their ends lets the count of rows inserted before the failure
      // include each one that went in before it heard.
      for (auto& [id, signal] : flights->signals) signal.emit(asio::cancellation_type::terminal);
      for (; in_flight > 0; --in_flight) {
        co_await flights->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
      }
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace

InsertStatementChunks::InsertStatementChunks(testdata::InsertBatch batch, std::uint64_t count,
                                             std::uint64_t chunk_rows)
    : batch_(std::move(batch)) {
  batch_.rows_per_statement = chunk_rows;
  batch_.rows_remaining = count;
}

asio::awaitable<void> run_chunks_concurrently(InsertStatementChunks& chunks, std::size_t limit,
                                              ChunkStarter start) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto loop = asio::co_spawn(strand, concurrent_loop(chunks, limit, std::move(start)), asio::use_awaitable);
  co_await std::move(loop);
}

asio::awaitable<void> database_batch_insert(InsertStatementChunks chunks, DatabaseConnection c) {
  auto shared = std::make_shared<InsertStatementChunks>(std::move(chunks));
  return std::visit(
      [&]<class C>(const std::shared_ptr<C>& x) {
        static_assert(SqlAdapter<C>, "every connection payload needs its Adapter<C> (db/adapter.h)");
        // Every adapter that writes is refused on a read-only connection before any row; one that never
        // writes refuses with its own error.
        if (!refuses_writes<C> && c.readonly()) return fail_with<void>(DatabaseError::read_only());
        return Adapter<C>::batch_insert(x, shared);
      },
      c.handle());
}

}  // namespace qx::db
