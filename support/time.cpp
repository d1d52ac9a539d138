/*
 * Reads the system clock in whole milliseconds, dropping any fraction.
 */
#include "support/time.h"

#include <chrono>

namespace qx {

std::int64_t unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qx
