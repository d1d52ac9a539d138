/*
 * Turns a password and a salt into the Argon2id answer of the login, after refusing costs outside
 * the accepted range. The machine's memory sets a ceiling, the parameter check applies it together
 * with fixed limits, and the hashing repeats that check before it hands the library a context.
 * Nothing is kept between calls; refusals and library failures leave as exceptions.
 */
#include "kestrune/login.h"

#include <argon2.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "kestrune/error.h"

namespace qx::kestrune {

std::uint64_t max_memory_kib() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kMaxMemoryKib;
  // Dividing the bytes by 2048 gives half of them in KiB: 4194304 pages of 4096 bytes (16 GiB)
  // give 8388608, which the cap below lowers to 4194304.
  std::uint64_t half_kib = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2048;
  return std::min(kMaxMemoryKib, half_kib);
}

void check_login_params(const LoginParams& p, std::uint64_t memory_limit_kib) {
  if (p.memory_kib < 8) throw KestruneError::argon2("memory cost is too small");
  // Widened to 64 bits so that a huge lane count cannot wrap 8 × lanes; zero lanes pass here and
  // are refused further down.
  if (std::uint64_t{p.memory_kib} < std::uint64_t{8} * p.lanes)
    throw KestruneError::argon2("memory cost is too small");
  if (p.passes < 1) throw KestruneError::argon2("time cost is too small");
  if (p.lanes < 1) throw KestruneError::argon2("not enough threads");
  if (p.lanes > 0xFFFFFF) throw KestruneError::argon2("too many threads");
  if (p.memory_kib > memory_limit_kib) throw KestruneError::argon2("memory cost is too large");
  if (std::uint64_t{p.memory_kib} * p.passes > kMaxMemoryPassesKib)
    throw KestruneError::argon2("memory × passes is too large");
  if (p.lanes > kMaxLanes) throw KestruneError::argon2("too many lanes");
}

LoginAnswer login_answer(std::string_view password, std::span<const std::uint8_t, 2 * kNonceSize> salt,
                         const LoginParams& p) {
  check_login_params(p);
  LoginAnswer answer{};
  std::array<std::uint8_t, 2 * kNonceSize> salt_copy;
  std::copy(salt.begin(), salt.end(), salt_copy.begin());
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  argon2_context ctx{};
  ctx.out = answer.data();
  ctx.outlen = answer.size();
  // libargon2 takes a non-const pointer but only reads the password (no ARGON2_FLAG_CLEAR_PASSWORD).
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = salt_copy.data();
  ctx.saltlen = salt_copy.size();
  ctx.t_cost = p.passes;
  ctx.m_cost = p.memory_kib;
  ctx.lanes = p.lanes;
  // Threads change the speed alone; lanes change the hash, so the server's value goes in
  // unaltered.
  ctx.threads = std::min(p.lanes, cores);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) throw KestruneError::argon2(argon2_error_message(rc));
  return answer;
}

}  // namespace qx::kestrune
