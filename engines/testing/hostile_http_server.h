#pragma once
// A raw HTTP/1.1 server on 127.0.0.1 that misbehaves in one way, for the tests of the clients' bounds.
// Every connection's request is read (head, then a body by its Content-Length) before the misbehaviour.
// Given a certificate it speaks HTTPS, for clients that refuse plain HTTP.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/testing/cert_factory.h"

struct ssl_ctx_st;

namespace qx::engines::testing {

enum class Hostility {
  EndlessBody,      // 200, then a JSON-looking body that never ends
  GarbageBody,      // 200, then bytes that read as nothing, without end
  GzipBomb,         // 200, gzip-encoded blanks without end (a JSON reader takes them all): about a KiB on
                    // the wire per MiB
  EndlessRefusal,   // 500, then a JSON-looking body that never ends
  Silent,           // never answers (a TLS client's handshake to a plain server never completes; an HTTPS
                    // server completes the handshake, then says nothing)
  Trickle,          // 200, then one blank every 100 ms
  CloseMidRequest,  // hangs up without a word once the request is in
};
std::string_view hostility_name(Hostility hostility);
inline constexpr Hostility kHostilities[] = {
    Hostility::EndlessBody, Hostility::GarbageBody, Hostility::GzipBomb,       Hostility::EndlessRefusal,
    Hostility::Silent,      Hostility::Trickle,     Hostility::CloseMidRequest};

class Link;

class HostileHttpServer {
 public:
  // With `tls` (a certificate for 127.0.0.1 and its key, PEM), HTTPS. With `issue_tokens`, a POST to /token
  // is answered with an access token, so that the misbehaviour meets the requests that follow.
  explicit HostileHttpServer(Hostility hostility, std::optional<net::testing::PemPair> tls = std::nullopt,
                             bool issue_tokens = false);
  // Stops: every connection is closed and its thread joined.
  ~HostileHttpServer();
  HostileHttpServer(const HostileHttpServer&) = delete;
  HostileHttpServer& operator=(const HostileHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }

 private:
  void accept_loop();
  void serve(Link& link);
  // The request's head, or none when the connection ends first.
  std::optional<std::string> read_request(Link& link);
  // Waits up to `ms` for the stop; false once stopping.
  bool pause(int ms);

  Hostility hostility_;
  ssl_ctx_st* tls_ = nullptr;
  bool issue_tokens_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;  // guarded by threads_lock_
  std::thread acceptor_;
};

}  // namespace qx::engines::testing
