#pragma once
// PuTTY private key files, versions 2 and 3: parsed with every field bounded before anything is allocated,
// checked with their MAC, decrypted (AES-256-CBC; version 3 derives its keys with Argon2), and turned into
// the OpenSSH form libssh reads. Every intermediate buffer that holds key material is wiped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/secret.h"
#include "support/bytes.h"

namespace qx::proxy {

struct PpkLimits {
  std::size_t max_text = 64 * 1024;
  std::uint32_t max_argon2_memory_kib = 1024 * 1024;  // 1 GiB
  std::uint32_t max_argon2_passes = 1000;
  std::uint32_t max_argon2_parallelism = 64;
};

struct PpkFile {
  int version = 0;
  std::string algorithm;
  std::string encryption;  // "none" or "aes256-cbc"
  std::string comment;
  Bytes public_blob;
  SecretBytes private_blob;    // still encrypted when `encryption` is not "none"
  std::string key_derivation;  // version 3 with encryption: "Argon2id", "Argon2i" or "Argon2d"
  std::uint32_t argon2_memory = 0, argon2_passes = 0, argon2_parallelism = 0;
  Bytes argon2_salt;
  Bytes mac;
};

// The file's structure only: no cryptography. Throws KeyError ("The key is corrupt" for a damaged file).
PpkFile parse_ppk(std::string_view text, const PpkLimits& limits = {});

// The decrypted private blob with the public blob, as an unencrypted OpenSSH private key file. Throws
// KeyError.
Secret ppk_blobs_to_openssh(const std::string& algorithm, const Bytes& public_blob,
                            const std::vector<std::uint8_t>& private_blob, const std::string& comment);

// The whole reader. Throws KeyError: "The key is encrypted" without a passphrase, "The key is corrupt" for a
// damaged file or a MAC that does not match.
Secret ppk_to_openssh(std::string_view text, const std::optional<std::string>& passphrase,
                      const PpkLimits& limits = {});

}  // namespace qx::proxy
