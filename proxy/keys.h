#pragma once
// The private-key reader: OpenSSH, PEM-armoured PKCS#1, SEC1 and PKCS#8 keys through libssh, PuTTY key files
// (versions 2 and 3) through our own reader; each plain or protected by a passphrase.

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/key_error.h"

namespace qx::proxy {

struct KeyDeleter {
  void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
using SshKey = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// Throws KeyError. A protected key without a passphrase is "The key is encrypted"; text in no known format is
// "Could not read key".
SshKey decode_private_key(std::string_view text, const std::optional<std::string>& passphrase);

}  // namespace qx::proxy
