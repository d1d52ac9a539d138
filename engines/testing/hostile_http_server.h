#pragma once
// A raw HTTP/1.1 server on 127.0.0.1 that misbehaves in one way, for the tests of the clients' bounds.
// Every connection's request is read (head, then a body by its Content-Length) before the misbehaviour.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qx::engines::testing {

enum class Hostility {
  EndlessBody,      // 200, then a JSON-looking body that never ends
  GarbageBody,      // 200, then bytes that read as nothing, without end
  GzipBomb,         // 200, gzip-encoded zeros without end: about a KiB on the wire per MiB
  Silent,           // never answers (over TLS too: the handshake never completes)
  Trickle,          // 200, then one blank every 100 ms
  CloseMidRequest,  // hangs up without a word once the request is in
};
std::string_view hostility_name(Hostility hostility);
inline constexpr Hostility kHostilities[] = {Hostility::EndlessBody, Hostility::GarbageBody, Hostility::GzipBomb,
                                             Hostility::Silent,      Hostility::Trickle,     Hostility::CloseMidRequest};

class HostileHttpServer {
 public:
  explicit HostileHttpServer(Hostility hostility);
  // Stops: every connection is closed and its thread joined.
  ~HostileHttpServer();
  HostileHttpServer(const HostileHttpServer&) = delete;
  HostileHttpServer& operator=(const HostileHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }

 private:
  void accept_loop();
  void serve(int client);
  bool read_request(int client);
  bool send_all(int client, std::string_view bytes);
  // Waits up to `ms` for the stop; false once stopping.
  bool pause(int ms);

  Hostility hostility_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;  // guarded by threads_lock_
  std::thread acceptor_;
};

}  // namespace qx::engines::testing
