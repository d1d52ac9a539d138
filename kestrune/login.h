#pragma once
// The login answer: Argon2id (version 0x13) of the password, salted with both nonces, at the cost the
// server asks for, within the limits we accept.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestrune/codec.h"

namespace qx::kestrune {

struct LoginParams {
  std::uint32_t memory_kib = 0;  // Argon2 m
  std::uint32_t passes = 0;      // Argon2 t
  std::uint32_t lanes = 0;       // Argon2 p
};

// The server chooses the cost, so a hostile one could ask for any amount of memory and time. The limits
// still let the strongest recommended setting log in (2 GiB, one pass, four lanes).
inline constexpr std::uint64_t kMaxMemoryKib = std::uint64_t{4} << 20;        // 4 GiB (see max_memory_kib)
inline constexpr std::uint64_t kMaxMemoryPassesKib = std::uint64_t{4} << 20;  // 4 GiB of memory × passes
// Each lane costs a synchronisation per segment: a few hundred thousand of them turn any memory into hours.
inline constexpr std::uint32_t kMaxLanes = 255;

// The most memory a login may take here: kMaxMemoryKib, or half of the physical memory when that is less.
std::uint64_t max_memory_kib();

// Throws KestruneError Argon2 for the first parameter the hashing refuses, in the order memory, time,
// lanes, then our own limits ("memory cost is too large", "memory × passes is too large", "too many lanes").
void check_login_params(const LoginParams& params, std::uint64_t memory_limit_kib = max_memory_kib());

using LoginAnswer = std::array<std::uint8_t, kAnswerSize>;

// Blocks for as long as the hashing takes (bounded by the limits above): run it on the blocking pool. Uses
// min(lanes, cores) threads.
// Throws KestruneError Argon2 with the library's text.
LoginAnswer login_answer(std::string_view password, std::span<const std::uint8_t, 2 * kNonceSize> salt,
                         const LoginParams& params);

}  // namespace qx::kestrune
