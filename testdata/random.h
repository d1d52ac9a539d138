#pragma once
// The generators' random source: a ChaCha20 keystream per thread, keyed from getrandom, so no draw takes a
// lock or a system call. UUIDs alone take their bytes from getrandom directly.

#include <cstdint>
#include <span>
#include <stdexcept>

namespace qx::testdata {

// What the generator refuses: options that break its rules, or a failing system random source.
class BatchInsertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keys this thread's stream now when it is not yet keyed. Throws BatchInsertError when getrandom fails.
void ensure_random_ready();

std::uint64_t random_u64();
// Uniform over [0, bound], both ends included, without modulo bias.
std::uint64_t random_up_to(std::uint64_t bound);
// Bytes straight from getrandom. Throws BatchInsertError.
void system_random(std::span<std::uint8_t> out);

}  // namespace qx::testdata
