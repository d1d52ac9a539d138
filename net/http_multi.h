#pragma once
// Internal to the HTTP client: one curl multi handle driven by the io context.

#include <curl/curl.h>

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace qx::net::detail {

class Transfer;
using Strand = asio::strand<asio::any_io_executor>;

// curl says which sockets to watch and when to wake it; asio waits for exactly that and calls back into
// curl. Every curl call on the multi handle and its transfers happens on the strand, so no lock is needed
// and no thread waits on a socket.
class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  explicit CurlMulti(asio::any_io_executor executor);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  const Strand& strand() const { return strand_; }

  // On the strand. The multi keeps an added transfer alive until it is done or removed.
  void add(const std::shared_ptr<Transfer>& transfer);
  void remove(Transfer& transfer);

  // The close-socket callback of every transfer: stop watching before the descriptor number can be reused.
  static int close_socket(void* multi, curl_socket_t socket);
  // The open-socket callback of transfers without a connector.
  static curl_socket_t open_socket(void* multi, curlsocktype purpose, curl_sockaddr* address);
  // A connection's socket, which curl closes through close_socket: it stays registered between requests.
  void opened(curl_socket_t socket) { connections_.insert(socket); }

 private:
  struct Watcher;

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void watch(curl_socket_t socket, int what);
  void arm(curl_socket_t socket, Watcher& watcher);
  void ready(curl_socket_t socket, std::uint64_t id, int events);
  void forget(curl_socket_t socket);
  void act(curl_socket_t socket, int events);
  void finish_done();

  Strand strand_;
  CURLM* multi_;
  asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::unique_ptr<Watcher>> watchers_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::unordered_set<curl_socket_t> connections_;
  std::uint64_t next_watcher_id_ = 1;
  std::uint64_t timer_generation_ = 0;
  bool closing_ = false;
};

}  // namespace qx::net::detail
