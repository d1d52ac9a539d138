#include "proxy/keys.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <string>

#include "proxy/ppk.h"
#include "support/base64.h"

namespace qx::proxy {
namespace {

enum class Format { OpenSsh, PemTraditional, Pkcs8, Pkcs8Encrypted, Ppk, Unknown };

Format format_of(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return Format::Unknown;
  text.remove_prefix(begin);
  if (text.starts_with("PuTTY-User-Key-File-")) return Format::Ppk;
  if (text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----")) return Format::OpenSsh;
  if (text.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----")) return Format::Pkcs8Encrypted;
  if (text.starts_with("-----BEGIN PRIVATE KEY-----")) return Format::Pkcs8;
  for (const char* label : {"-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----",
                            "-----BEGIN DSA PRIVATE KEY-----"})
    if (text.starts_with(label)) return Format::PemTraditional;
  return Format::Unknown;
}

// The body of an OpenSSH key: "openssh-key-v1\0", then the cipher name as a length-prefixed string.
// Nullopt when the body cannot be read that far.
std::optional<bool> openssh_encrypted(std::string_view text) {
  auto start = text.find("-----\n");
  if (start == std::string_view::npos) start = text.find("-----\r\n");
  auto end = text.find("-----END");
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return std::nullopt;
  std::string body;
  for (char c : text.substr(start + 5, end - start - 5))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
  auto bytes = base64_decode(body);
  static constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (!bytes || bytes->size() < kMagic.size() + 4) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(bytes->data()), kMagic.size()) != kMagic)
    return std::nullopt;
  const std::uint8_t* p = bytes->data() + kMagic.size();
  std::uint32_t n =
      (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  if (n > bytes->size() - kMagic.size() - 4) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(p + 4), n) != "none";
}

SshKey import(const std::string& pem, const char* passphrase, const char* failure) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(pem.c_str(), passphrase, nullptr, nullptr, &key) != SSH_OK || !key)
    throw KeyError(failure);
  return SshKey(key);
}

}  // namespace

SshKey decode_private_key(std::string_view text, const std::optional<std::string>& passphrase) {
  const char* pass = passphrase ? passphrase->c_str() : nullptr;
  bool encrypted = false;
  switch (format_of(text)) {
    case Format::Unknown:
      throw KeyError(kKeyUnreadable);
    case Format::Ppk: {
      Secret pem = ppk_to_openssh(text, passphrase);
      return import(pem.text, nullptr, kKeyCorrupt);
    }
    case Format::OpenSsh: {
      auto e = openssh_encrypted(text);
      if (!e) throw KeyError(kKeyCorrupt);
      encrypted = *e;
      break;
    }
    case Format::PemTraditional:
      encrypted = text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
      break;
    case Format::Pkcs8Encrypted:
      encrypted = true;
      break;
    case Format::Pkcs8:
      break;
  }
  if (encrypted && !passphrase) throw KeyError(kKeyEncrypted);
  Secret copy{std::string(text)};
  return import(copy.text, encrypted ? pass : nullptr,
                encrypted ? "The key is corrupt or its passphrase is wrong" : kKeyCorrupt);
}

}  // namespace qx::proxy
