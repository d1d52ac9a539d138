/*
 * Shares one thread pool, built on first use.
 */
#include "httpsql/streamed_reply.h"

namespace qx::httpsql {

asio::thread_pool& body_reader_pool() {
  // With four readers blocked, a fifth waits its turn.
  static asio::thread_pool pool(4);
  return pool;
}

}  // namespace qx::httpsql
