#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/stream.h"
#include "support/error.h"

namespace qx::net {

// A parsed X.509 certificate used as an extra trust anchor. Shared: copies of settings keep one parse.
class TlsCertificate {
 public:
  // Exactly one PEM certificate; anything else (no certificate, two, a key) throws NetError{Tls} with the
  // reason.
  static TlsCertificate from_pem(std::string_view pem);
  struct Impl;
  std::shared_ptr<Impl> impl;
};

// A client certificate chain with its private key. The key must belong to the first certificate.
class TlsIdentity {
 public:
  static TlsIdentity from_pem(std::string_view certificate_pem, std::string_view key_pem);
  struct Impl;
  std::shared_ptr<Impl> impl;
};

// What the handshake found out about the server's certificate.
struct TlsPeer {
  bool verified = false;                  // the chain (and, with verify_host, the name) checked out
  std::string reason;                     // why not, when not
  std::array<std::uint8_t, 32> sha256{};  // of the leaf certificate's DER form
};

struct TlsOptions {
  std::string peer_name;     // server name indication and, with verify_host, the name checked
  bool verify_chain = true;  // system roots plus extra_root
  bool verify_host = true;
  std::shared_ptr<TlsCertificate::Impl> extra_root;
  std::shared_ptr<TlsIdentity::Impl> identity;
  bool tls12_at_most = false;  // for protocols that frame the handshake themselves and know no later version
  // When set, a certificate that fails verification does not fail the handshake: this is called with the
  // outcome once the handshake is done and throws to refuse the peer (pinning on first use).
  std::function<void(const TlsPeer&)> check_peer;
};

// Stages of a failed TLS set-up, so that clients can word their errors.
enum class TlsStage { Build, Handshake };

// what() is the TLS library's reason.
class TlsSetupError : public KindedError<TlsStage> {
 public:
  using KindedError::KindedError;
  TlsStage stage() const noexcept { return kind(); }
};

// Runs a TLS client handshake over an already open stream and returns the encrypted stream, which owns
// the inner one. The inner stream may have carried plain bytes before (a mid-stream upgrade).
// Throws TlsSetupError for a context that cannot be built or a failed handshake, NetError for the inner
// stream's own failures.
asio::awaitable<StreamPtr> tls_handshake(StreamPtr inner, const TlsOptions& options);

}  // namespace qx::net
