/*
 * Holds the process-wide default limits; the mutex keeps a reader from copying a half-replaced
 * set.
 */
#include "net/http_limits.h"

#include <mutex>

namespace qx::net {
namespace {

std::mutex standard_lock;
HttpLimits standard;  // guarded by standard_lock

}  // namespace

HttpLimits standard_http_limits() {
  std::lock_guard lock(standard_lock);
  return standard;
}

void set_standard_http_limits(const HttpLimits& limits) {
  std::lock_guard lock(standard_lock);
  standard = limits;
}

}  // namespace qx::net
