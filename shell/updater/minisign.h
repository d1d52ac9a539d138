#pragma once
// Signatures in the minisign format: Ed25519 over the file ("Ed") or over its BLAKE2b-512 digest ("ED"),
// plus a global signature over the signature and its trusted comment.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::shell {

// `public_key`: base64 of the public-key file (comment line and key line), or the key line alone.
// `signature`: base64 of the signature file (four lines), or the file text itself.
// Throws UpdateError(kSignature) with the reason when the signature does not verify.
void minisign_verify(std::string_view public_key, std::string_view signature,
                     std::span<const std::uint8_t> data);

}  // namespace qx::shell
