#include "proxy/ppk.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <memory>

#include "proxy/key_error.h"

namespace qx::proxy {
namespace {

void put_string(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

// AES-256-CBC without padding, in place.
void decrypt(std::vector<std::uint8_t>& data, const std::uint8_t* key, const std::uint8_t* iv) {
  if (data.empty() || data.size() % 16 != 0) throw KeyError(kKeyCorrupt);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int n = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), data.data(), &n, data.data(), static_cast<int>(data.size())) != 1)
    throw KeyError(kKeyCorrupt);
}

// Version 2: SHA-1 of a counter and the passphrase for the cipher key (IV zero), SHA-1 of a fixed text and
// the passphrase for the MAC key.
void v2_keys(const std::string& pass, std::array<std::uint8_t, 40>& cipher,
             std::array<std::uint8_t, 20>& mac) {
  auto sha1 = [&](std::string_view prefix, std::uint8_t* out) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!c || EVP_DigestInit_ex(c.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(c.get(), prefix.data(), prefix.size()) != 1 ||
        EVP_DigestUpdate(c.get(), pass.data(), pass.size()) != 1 ||
        EVP_DigestFinal_ex(c.get(), out, nullptr) != 1)
      throw KeyError(kKeyCorrupt);
  };
  sha1(std::string_view("\0\0\0\0", 4), cipher.data());
  sha1(std::string_view("\0\0\0\1", 4), cipher.data() + 20);
  sha1("putty-private-key-file-mac-key", mac.data());
}

}  // namespace

Secret ppk_to_openssh(std::string_view text, const std::optional<std::string>& passphrase,
                      const PpkLimits& limits) {
  PpkFile f = parse_ppk(text, limits);
  bool encrypted = f.encryption != "none";
  if (encrypted && !passphrase) throw KeyError(kKeyEncrypted);
  const std::string empty;
  const std::string& pass = encrypted ? *passphrase : empty;

  std::vector<std::uint8_t>& priv = f.private_blob.bytes;
  SecretBytes mac_key;
  const EVP_MD* md = nullptr;
  if (f.version == 2) {
    std::array<std::uint8_t, 40> cipher{};
    std::array<std::uint8_t, 20> mac{};
    v2_keys(pass, cipher, mac);
    if (encrypted) {
      const std::uint8_t iv[16] = {};
      try {
        decrypt(priv, cipher.data(), iv);
      } catch (...) {
        OPENSSL_cleanse(cipher.data(), cipher.size());
        throw;
      }
    }
    mac_key.bytes.assign(mac.begin(), mac.end());
    OPENSSL_cleanse(cipher.data(), cipher.size());
    OPENSSL_cleanse(mac.data(), mac.size());
    md = EVP_sha1();
  } else {
    if (encrypted) {
      SecretBytes derived(std::vector<std::uint8_t>(80));
      argon2_type type = f.key_derivation == "Argon2id"  ? Argon2_id
                         : f.key_derivation == "Argon2i" ? Argon2_i
                                                         : Argon2_d;
      int rc = argon2_hash(f.argon2_passes, f.argon2_memory, f.argon2_parallelism, pass.data(), pass.size(),
                           f.argon2_salt.data(), f.argon2_salt.size(), derived.bytes.data(),
                           derived.bytes.size(), nullptr, 0, type, ARGON2_VERSION_13);
      if (rc != ARGON2_OK) throw KeyError(kKeyCorrupt);
      decrypt(priv, derived.bytes.data(), derived.bytes.data() + 32);
      mac_key.bytes.assign(derived.bytes.begin() + 48, derived.bytes.end());
    }
    md = EVP_sha256();
  }

  // The MAC covers the decrypted private blob, padding included.
  SecretBytes covered;
  auto& m = covered.bytes;
  put_string(m, f.algorithm.data(), f.algorithm.size());
  put_string(m, f.encryption.data(), f.encryption.size());
  put_string(m, f.comment.data(), f.comment.size());
  put_string(m, f.public_blob.data(), f.public_blob.size());
  put_string(m, priv.data(), priv.size());
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  static const std::uint8_t kNoKey = 0;
  if (!HMAC(md, mac_key.bytes.empty() ? &kNoKey : mac_key.bytes.data(),
            static_cast<int>(mac_key.bytes.size()), m.data(), m.size(), digest.data(), &length))
    throw KeyError(kKeyCorrupt);
  if (length != f.mac.size() || CRYPTO_memcmp(digest.data(), f.mac.data(), length) != 0)
    throw KeyError(encrypted ? "The key is corrupt or its passphrase is wrong" : kKeyCorrupt);
  return ppk_blobs_to_openssh(f.algorithm, f.public_blob, priv, f.comment);
}

}  // namespace qx::proxy
