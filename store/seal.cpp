/*
 * Encrypts text with AES-256-GCM under the caller's 32-byte key and opens it again. Sealing
 * appends the nonce to the cipher's output; opening cuts it off the end and hands the rest,
 * ciphertext and tag, to decryption.
 */
#include "store/seal.h"

#include "store/error.h"
#include "support/crypto.h"

namespace qx::store {
namespace {
// Together with the nonce this makes the 28 bytes of kSealOverhead; the three must agree.
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kNonceSize = 12;
}  // namespace

std::vector<std::uint8_t> seal(std::span<const std::uint8_t, 32> key, std::string_view plaintext) {
  // GCM loses its protection when a nonce repeats under one key, hence a new draw per call.
  const Bytes nonce = random_bytes(kNonceSize);
  Bytes out;
  try {
    out = aes256_gcm_encrypt(key, std::span<const std::uint8_t, kNonceSize>(nonce.data(), kNonceSize),
                             {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
  } catch (const std::exception&) {
    throw LocalDataCryptoError(CryptoErrorKind::Encrypt);
  }
  // Guards the stored layout: 10 bytes of text must give 26 here and 38 with the nonce.
  if (out.size() != plaintext.size() + kTagSize) throw LocalDataCryptoError(CryptoErrorKind::Encrypt);
  out.insert(out.end(), nonce.begin(), nonce.end());
  return out;
}

std::vector<std::uint8_t> seal_for_store(std::span<const std::uint8_t, 32> key, std::string_view plaintext) {
  try {
    return seal(key, plaintext);
  } catch (const LocalDataCryptoError& e) {
    throw StoreError(e);
  }
}

std::string open_sealed(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> sealed) {
  // Also keeps the subtraction below from wrapping. An empty text seals to exactly 28 bytes and
  // passes.
  if (sealed.size() < kSealOverhead) throw LocalDataCryptoError(CryptoErrorKind::EncryptedData);
  const std::size_t body = sealed.size() - kNonceSize;
  std::optional<Bytes> plain;
  try {
    plain = aes256_gcm_decrypt(
        key, std::span<const std::uint8_t, kNonceSize>(sealed.data() + body, kNonceSize), sealed.first(body));
  } catch (const std::exception&) {
    // A throwing cipher and a failed tag check end in the same Decrypt error.
    plain.reset();
  }
  if (!plain) throw LocalDataCryptoError(CryptoErrorKind::Decrypt);
  return std::string(plain->begin(), plain->end());
}

}  // namespace qx::store
