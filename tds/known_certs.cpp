#include "tds/known_certs.h"

#include <fstream>
#include <mutex>
#include <optional>

#include "support/base64.h"
#include "support/private_file.h"
#include "tds/error.h"

namespace qx::tds {
namespace {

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

}  // namespace

std::string fingerprint_text(const std::array<std::uint8_t, 32>& sha256) {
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
  // One lock per process: two connections to a new server record it once.
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (auto known = recorded(file, name)) {
    if (*known == fingerprint) return;
    throw TdsError::tls("the certificate of " + name + " has changed (now " + fingerprint +
                        "); if the server was given a new certificate, remove its line from " + file.string());
  }
  if (!append_private(file, name + " " + fingerprint + "\n"))
    throw TdsError::tls("cannot record the server's certificate in " + file.string());
}

}  // namespace qx::tds
