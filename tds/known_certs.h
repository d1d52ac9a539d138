#pragma once

// Servers whose certificate does not verify against the system roots and the host name (most SQL Servers run
// with a self-signed one): the user is shown the certificate's fingerprint and asked, at first contact and
// whenever it changes, as for an SSH host key; a trusted one is recorded for host:port in a file of ours and
// accepted from then on.

#include <cstdint>
#include <filesystem>
#include <string>

#include "net/tls.h"

namespace qx::tds {

// "SHA256:" and the unpadded base64 of the digest, as OpenSSH writes fingerprints.
std::string fingerprint_text(const std::array<std::uint8_t, 32>& sha256);

// Accepts a verified certificate. Otherwise looks up "host:port" in `file` (lines "host:port SHA256:..."):
// the recorded fingerprint must match. An unknown or changed certificate throws TrustQuestion, whose record
// writes the server's line (record_certificate). Throws TdsError Tls when no file is given.
void check_pinned(const std::filesystem::path& file, const std::string& host, std::uint16_t port,
                  const net::TlsPeer& peer);

// Writes "host:port fingerprint" to `file` in place of the server's line (file 0600, folder 0700).
void record_certificate(const std::filesystem::path& file, const std::string& host, std::uint16_t port,
                        const std::string& fingerprint);

}  // namespace qx::tds
