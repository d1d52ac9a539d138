/*
 * Decides whether a certificate that failed normal verification is accepted, by comparing its
 * SHA-256 fingerprint with the one kept for host:port in a text file. check_pinned() returns on a
 * match and otherwise throws a TrustQuestion, whose callback calls record_certificate() to store
 * the new fingerprint. Both hold file_lock() while they use the file.
 */
#include "tds/known_certs.h"

#include <fstream>
#include <mutex>
#include <optional>

#include "support/base64.h"
#include "support/private_file.h"
#include "support/trust.h"
#include "tds/error.h"

namespace qx::tds {
namespace {

// The whole text before the first space must equal `name`; a file that cannot be opened yields no
// lines, hence nullopt.
std::optional<std::string> recorded(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    if (space != std::string::npos && line.compare(0, space, name) == 0 && space == name.size())
      return line.substr(space + 1);
  }
  return std::nullopt;
}

// One lock per process around the file: two connections to a new server record it once.
std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void record_certificate(const std::filesystem::path& file, const std::string& host, std::uint16_t port,
                        const std::string& fingerprint) {
  const std::string name = host + ":" + std::to_string(port);
  std::lock_guard guard(file_lock());
  std::ifstream in(file);
  std::string kept, line;
  // The space ends the prefix: without it, replacing "db:1433" would also drop the line of
  // "db:14330".
  while (std::getline(in, line))
    if (!line.starts_with(name + " ")) kept += line + "\n";
  in.close();
  if (!replace_private(file, kept + name + " " + fingerprint + "\n"))
    throw TdsError::tls("cannot record the server's certificate in " + file.string());
}

std::string fingerprint_text(const std::array<std::uint8_t, 32>& sha256) {
  // 32 bytes encode to 44 characters, the last one '=', so 43 remain.
  std::string b64 = base64_encode(sha256);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

void check_pinned(const std::filesystem::path& file, const std::string& host, std::uint16_t port,
                  const net::TlsPeer& peer) {
  if (peer.verified) return;
  if (file.empty()) throw TdsError::tls("the server's certificate is not trusted: " + peer.reason);
  std::string name = host + ":" + std::to_string(port);
  std::string fingerprint = fingerprint_text(peer.sha256);
  std::optional<std::string> known;
  {
    // Held for the lookup only: record_certificate() locks the same non-recursive mutex.
    std::lock_guard guard(file_lock());
    known = recorded(file, name);
  }
  // `known` is empty at first contact and holds the old fingerprint after a change, so the
  // question can tell them apart.
  if (known && *known == fingerprint) return;
  // First contact, or a server without a provisioned certificate that made a new one at its start: the user
  // decides, seeing the fingerprints.
  throw TrustQuestion(TrustSubject::SqlServerCertificate, host, port, fingerprint, std::move(known),
                      [file, host, port, fingerprint] { record_certificate(file, host, port, fingerprint); });
}

}  // namespace qx::tds
