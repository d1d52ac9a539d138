#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::pg {

// The client side of SCRAM-SHA-256 without channel binding, as a sans-I/O state machine:
// client_first() → server-first → client_final() → server-final → verify_server_final().
class ScramClient {
 public:
  static constexpr std::string_view kMechanism = "SCRAM-SHA-256";
  // The most PBKDF2 iterations a server may ask for: a million take about a second, while 2^32 would hold
  // an io thread for many minutes, beyond cancelling.
  static constexpr std::uint32_t kMaxIterations = 1'000'000;

  // Throws PgError{Message} unless SCRAM-SHA-256 (or only its channel-binding variant) is offered; we
  // always use the plain variant.
  static void check_mechanisms(const std::vector<std::string>& offered);
  // 64 to 127 printable ASCII characters other than ','.
  static std::string random_nonce();

  // Throws PgError{SaslPrep} when the user name does not prepare.
  ScramClient(std::string_view user, std::string password, std::string nonce = random_nonce());

  std::string client_first() const { return "n,," + first_bare_; }
  // Checks the server-first-message (the server's nonce must extend ours, the iteration count must be at
  // most kMaxIterations) and computes the proof.
  std::string client_final(std::span<const std::uint8_t> server_first);
  // The server's signature must match; throws PgError otherwise.
  void verify_server_final(std::span<const std::uint8_t> server_final) const;

 private:
  std::string password_;
  std::string nonce_;
  std::string first_bare_;
  std::array<std::uint8_t, 32> server_signature_{};
};

}  // namespace qx::pg
