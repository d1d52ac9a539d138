#pragma once

// Trust on first use for servers whose certificate does not verify against the system roots and the host
// name (most SQL Servers run with a self-signed one): the first certificate seen for host:port is recorded
// in a file of ours, as OpenSSH records host keys, and only that certificate is accepted from then on unless
// the user accepts a new one.

#include <cstdint>
#include <filesystem>
#include <string>

#include "net/tls.h"

namespace qx::tds {

// "SHA256:" and the unpadded base64 of the digest, as OpenSSH writes fingerprints.
std::string fingerprint_text(const std::array<std::uint8_t, 32>& sha256);

// Accepts a verified certificate. Otherwise looks up "host:port" in `file` (lines "host:port SHA256:..."):
// the recorded fingerprint must match; an unknown server's is recorded (file 0600, folder 0700). A changed
// certificate throws TrustQuestion, whose record replaces the server's line. Throws TdsError Tls when no
// file is given.
void check_pinned(const std::filesystem::path& file, const std::string& host, std::uint16_t port,
                  const net::TlsPeer& peer);

}  // namespace qx::tds
