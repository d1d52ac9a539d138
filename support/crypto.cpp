/*
 * Wraps OpenSSL's EVP interface for SHA-256, HMAC-SHA-256, random bytes and AES-256-GCM. Long
 * inputs are split to fit int lengths, and library failures become a CryptoError carrying
 * OpenSSL's own message. Encryption appends the tag to the ciphertext, and decryption expects that
 * layout. A tag that does not verify is reported as nullopt instead of an exception.
 */
#include "support/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace qx {
namespace {

// Reports the oldest error in this thread's OpenSSL queue and drops the rest, so that a later
// failure does not pick up stale entries.
[[noreturn]] void fail(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char detail[256] = "";
  if (code != 0) ERR_error_string_n(code, detail, sizeof detail);
  throw CryptoError(std::string(what) + (code != 0 ? std::string(": ") + detail : std::string()));
}

void check(int ok, const char* what) {
  // Compared with 1 rather than tested for nonzero, because some OpenSSL calls signal failure with
  // a negative value.
  if (ok != 1) fail(what);
}

// EVP takes int lengths; larger inputs are fed in pieces.
template <class Feed>
void feed_in_chunks(std::span<const std::uint8_t> data, Feed feed) {
  // 1 GiB fits in an int: an input of 2.5 GiB is fed as 1, 1 and 0.5 GiB.
  constexpr std::size_t kChunk = 1u << 30;
  // Empty data still causes one call of length 0. The digests accept that; the GCM callers test
  // for empty input first.
  do {
    const auto piece = data.subspan(0, std::min(data.size(), kChunk));
    feed(piece.data(), static_cast<int>(piece.size()));
    data = data.subspan(piece.size());
  } while (!data.empty());
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Sets up a context ready for the text. The order matters: the cipher is chosen first, the nonce
// length is set before the nonce itself is given, and the associated data goes in before any
// plaintext or ciphertext.
CipherCtx gcm_context(bool encrypt, std::span<const std::uint8_t, 32> key,
                      std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("EVP_CIPHER_CTX_new");
  check(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0),
        "AES-256-GCM init");
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr),
        "AES-256-GCM nonce length");
  check(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0),
        "AES-256-GCM key");
  if (!aad.empty()) {
    feed_in_chunks(aad, [&](const std::uint8_t* p, int n) {
      int unused = 0;
      // A null output pointer is what tells EVP that these bytes are associated data,
      // authenticated but not encrypted.
      check(EVP_CipherUpdate(ctx.get(), nullptr, &unused, p, n), "AES-256-GCM associated data");
    });
  }
  return ctx;
}

// Runs the cipher over `in`, appending to `out` (GCM output is as long as its input).
void gcm_update(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, Bytes& out) {
  // The old size is where writing starts; at then moves on by what each piece wrote.
  std::size_t at = out.size();
  out.resize(out.size() + in.size());
  if (in.empty()) return;
  feed_in_chunks(in, [&](const std::uint8_t* p, int n) {
    int written = 0;
    check(EVP_CipherUpdate(ctx, out.data() + at, &written, p, n), "AES-256-GCM update");
    at += static_cast<std::size_t>(written);
  });
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) fail("EVP_MD_CTX_new");
  check(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr), "SHA-256 init");
  feed_in_chunks(data, [&](const std::uint8_t* p, int n) {
    check(EVP_DigestUpdate(ctx.get(), p, static_cast<std::size_t>(n)), "SHA-256 update");
  });
  Sha256Digest out{};
  check(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr), "SHA-256 final");
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) fail("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    // A constructor that throws gets no destructor call, so the context has to be freed here.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    fail("SHA-256 init");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::update(std::span<const std::uint8_t> data) {
  feed_in_chunks(data, [&](const std::uint8_t* p, int n) {
    check(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), p, static_cast<std::size_t>(n)), "SHA-256 update");
  });
}

// Returns the digest of everything since construction or the previous finish(), then restarts the
// context, so one object can hash many messages in turn.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  check(EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), nullptr), "SHA-256 final");
  // The digest the context holds already: no fetch from the provider again, a third of the time of a small
  // one.
  check(EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), nullptr, nullptr), "SHA-256 init");
  return out;
}

// Computes the MAC in a single call. A null result and an output length other than the digest's
// size both count as failure.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  static const std::uint8_t kNoKey = 0;  // EVP_Q_mac wants a pointer even for an empty key
  Sha256Digest out{};
  std::size_t out_len = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &kNoKey : key.data(), key.size(),
                data.data(), data.size(), out.data(), out.size(), &out_len) == nullptr ||
      out_len != out.size()) {
    fail("HMAC-SHA-256");
  }
  return out;
}

void fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length, so larger spans are filled in pieces; an empty span makes no
  // call.
  while (!out.empty()) {
    const auto piece = out.subspan(0, std::min<std::size_t>(out.size(), INT_MAX));
    check(RAND_bytes(piece.data(), static_cast<int>(piece.size())), "random bytes");
    out = out.subspan(piece.size());
  }
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  fill_random(out);
  return out;
}

// Returns the ciphertext followed by the tag, kAesGcmTagSize bytes longer than the plaintext. The
// caller must not use the same nonce twice with one key: GCM loses both its secrecy and its
// authenticity then.
Bytes aes256_gcm_encrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                         std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
  auto ctx = gcm_context(true, key, nonce, aad);
  Bytes out;
  // Room for the tag is reserved now, so appending it does not reallocate and copy the ciphertext.
  out.reserve(plaintext.size() + kAesGcmTagSize);
  gcm_update(ctx.get(), plaintext, out);
  std::uint8_t none[kAesGcmTagSize];  // GCM writes nothing at the end, but wants somewhere to write it
  int unused = 0;
  check(EVP_CipherFinal_ex(ctx.get(), none, &unused), "AES-256-GCM final");
  const std::size_t at = out.size();
  out.resize(at + kAesGcmTagSize);
  // The tag exists only after the final call above, so it is read last.
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, out.data() + at),
        "AES-256-GCM tag");
  return out;
}

std::optional<Bytes> aes256_gcm_decrypt(std::span<const std::uint8_t, 32> key,
                                        std::span<const std::uint8_t, 12> nonce,
                                        std::span<const std::uint8_t> ciphertext_and_tag,
                                        std::span<const std::uint8_t> aad) {
  // Too short to hold a tag. Input of exactly the tag's length is valid: it is an empty
  // ciphertext, whose tag is still checked.
  if (ciphertext_and_tag.size() < kAesGcmTagSize) return std::nullopt;
  const auto ciphertext = ciphertext_and_tag.first(ciphertext_and_tag.size() - kAesGcmTagSize);
  // Copied because the ctrl call takes a non-const pointer.
  Bytes tag(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(ciphertext.size()),
            ciphertext_and_tag.end());

  auto ctx = gcm_context(false, key, nonce, aad);
  Bytes out;
  gcm_update(ctx.get(), ciphertext, out);
  // The expected tag has to be in place before the final call, which does the comparison.
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag.data()), "AES-256-GCM tag");
  std::uint8_t none[kAesGcmTagSize];
  int unused = 0;
  // The text in out is unauthenticated until this succeeds, so it is dropped on a mismatch. The
  // error queue is cleared because a wrong tag is an ordinary result here and must not show up in
  // a later CryptoError.
  if (EVP_CipherFinal_ex(ctx.get(), none, &unused) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

}  // namespace qx
