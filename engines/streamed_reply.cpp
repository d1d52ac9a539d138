/*
 * Provides one process-wide pool of four threads, created on first use.
 */
#include "engines/streamed_reply.h"

namespace qx::engines {

asio::thread_pool& body_reader_pool() {
  static asio::thread_pool pool(4);
  return pool;
}

}  // namespace qx::engines
