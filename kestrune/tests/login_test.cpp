// The login answer against Debian's argon2 tool, and the cost limits.

#include "kestrune/login.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kestrune/error.h"
#include "support/hex.h"

namespace qx::kestrune {
namespace {

// Gives the tool's raw hash as hex text, or an empty string if the pipe cannot be opened, in which
// case the comparison fails. Both strings stand between single quotes in the shell line, so a case
// must hold no single quote.
std::string argon2_tool(const std::string& password, const std::string& salt, const LoginParams& p) {
  // printf '%s' adds no newline, which the tool would otherwise hash as part of the password.
  std::string command = "printf '%s' '" + password + "' | argon2 '" + salt + "' -id -v 13 -l 32 -r -t " +
                        std::to_string(p.passes) + " -k " + std::to_string(p.memory_kib) + " -p " +
                        std::to_string(p.lanes);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(KestruneLogin, AnswerMatchesTheArgon2Tool) {
  struct Case {
    std::string password;
    std::string salt;  // client nonce then server nonce, 16 printable bytes each
    LoginParams params;
  };
  const Case cases[] = {
      {"secret", "0123456789abcdefFEDCBA9876543210", {8, 1, 1}},
      {"correct horse battery staple",
       "AAAAAAAAAAAAAAAAzzzzzzzzzzzzzzzz",
       {64, 2, 2}},  // the tool refuses an empty one
      {"p\xc3\xa4sswort", "nonce-of-client!nonce-of-server!", {256, 3, 4}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 32> salt;
    // The copy has no bound of its own, so each case's salt must be exactly 32 characters.
    std::copy(c.salt.begin(), c.salt.end(), salt.begin());
    LoginAnswer answer = login_answer(c.password, salt, c.params);
    EXPECT_EQ(hex_encode(answer), argon2_tool(c.password, c.salt, c.params)) << c.password;
  }
}

TEST(KestruneLogin, CostsRefusedInOrder) {
  struct Case {
    LoginParams params;
    const char* text;
    std::uint64_t memory_limit_kib = kMaxMemoryKib;
  };
  // Params read as memory in KiB, passes, lanes. 16 KiB for 3 lanes is under 8 × 3 = 24 and so too
  // small. The fifth row exceeds both the lane and the memory limit and expects the lane error,
  // which fixes the order of those checks.
  const Case cases[] = {
      {{4, 1, 1}, "Argon2 Error: memory cost is too small"},
      {{16, 1, 3}, "Argon2 Error: memory cost is too small"},
      {{8, 0, 1}, "Argon2 Error: time cost is too small"},
      {{8, 1, 0}, "Argon2 Error: not enough threads"},
      {{0xFFFFFFFF, 1, 0x1000000}, "Argon2 Error: too many threads"},
      {{(4u << 20) + 8, 1, 1}, "Argon2 Error: memory cost is too large"},
      {{(1u << 20) + 8, 1, 1}, "Argon2 Error: memory cost is too large", 1u << 20},  // past half the memory
      {{1u << 20, 5, 1}, "Argon2 Error: memory × passes is too large"},
      {{1u << 20, 1, 256}, "Argon2 Error: too many lanes"},
  };
  for (const auto& c : cases) {
    try {
      check_login_params(c.params, c.memory_limit_kib);
      // Reached only when the check lets the costs through.
      ADD_FAILURE() << c.text;
    } catch (const KestruneError& e) {
      EXPECT_EQ(e.kind(), KestruneErrorKind::Argon2);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // The accepted neighbours of refused rows: 4 passes over 2^20 KiB where 5 fail, and 255 lanes
  // where 256 fail.
  EXPECT_NO_THROW(check_login_params({1u << 20, 4, 1}, kMaxMemoryKib));
  EXPECT_NO_THROW(check_login_params({2u << 20, 1, 4}, kMaxMemoryKib));
  EXPECT_NO_THROW(check_login_params({1u << 20, 1, 255}, kMaxMemoryKib));
}

}  // namespace
}  // namespace qx::kestrune
