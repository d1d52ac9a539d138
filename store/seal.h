#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::store {

// Sealed value layout: ciphertext (as long as the plaintext) || 16-byte GCM tag || 12-byte nonce, AES-256-GCM
// with empty associated data and a fresh random nonce per value. No header: the layout is fixed by stored
// data.
inline constexpr std::size_t kSealOverhead = 28;

// Throws LocalDataCryptoError(Encrypt) when the cipher refuses.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t, 32> key, std::string_view plaintext);
// The same for a value about to be saved: the refusal is that operation's StoreError(Crypto).
std::vector<std::uint8_t> seal_for_store(std::span<const std::uint8_t, 32> key, std::string_view plaintext);

// Throws LocalDataCryptoError: EncryptedData for fewer than 28 bytes, Decrypt when the tag does not verify.
std::string open_sealed(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> sealed);

}  // namespace qx::store
