#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "support/bytes.h"

namespace qx {

// OpenSSL refused an operation that cannot fail on valid input (out of memory, a broken library).
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
// SHA-256 over data that arrives in pieces (a file read block by block, a download).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> data);
  // The digest of everything fed so far; the object then starts a new one (many small digests, one context).
  Sha256Digest finish();

 private:
  void* ctx_;
};

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Cryptographically strong random bytes.
Bytes random_bytes(std::size_t n);
void fill_random(std::span<std::uint8_t> out);

inline constexpr std::size_t kAesGcmTagSize = 16;

// AES-256-GCM with a 12-byte nonce; returns the ciphertext followed by the 16-byte tag. A nonce must never
// be used twice with one key.
Bytes aes256_gcm_encrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                         std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad = {});

// nullopt when the tag does not match (wrong key, nonce or data, or input shorter than a tag).
std::optional<Bytes> aes256_gcm_decrypt(std::span<const std::uint8_t, 32> key,
                                        std::span<const std::uint8_t, 12> nonce,
                                        std::span<const std::uint8_t> ciphertext_and_tag,
                                        std::span<const std::uint8_t> aad = {});

}  // namespace qx
