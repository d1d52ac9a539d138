#pragma once

#include <asio.hpp>
#include <future>

namespace qx::net::testing {

// Runs a coroutine to completion on a fresh io_context and returns its value or rethrows.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

}  // namespace qx::net::testing
