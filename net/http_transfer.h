#pragma once
// Internal to the HTTP client: one request on a curl easy handle, and the state its client shares.

#include <curl/curl.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/http_decoding.h"
#include "net/http_multi.h"
#include "support/detail/completion.h"

namespace qx::net::detail {

class HttpClientState {
 public:
  HttpClientState(asio::any_io_executor executor, HttpClientOptions options);
  ~HttpClientState();
  HttpClientState(const HttpClientState&) = delete;
  HttpClientState& operator=(const HttpClientState&) = delete;

  const HttpClientOptions& options() const { return options_; }
  // Default header lines with the authorization, checked once.
  const std::vector<std::pair<std::string, std::string>>& default_headers() const { return default_headers_; }
  const std::shared_ptr<CurlMulti>& multi() const { return multi_; }
  // Pieces of streamed bodies given back, emptied, their memory kept for the pieces of any later reply (a
  // paged result is many replies). Used on the multi's strand only.
  std::vector<std::string>& spare_pieces() { return spare_pieces_; }
  // An easy handle for a new request: one a finished request gave back, else a new one. Null when curl has
  // no memory for one.
  CURL* take_handle();
  // Takes back the handle of a request that curl finished: its options are reset, and its buffers and state
  // serve the next request instead of being freed and made anew (each page of a paged result is a request).
  void give_back_handle(CURL* easy);

 private:
  HttpClientOptions options_;
  std::vector<std::pair<std::string, std::string>> default_headers_;
  std::shared_ptr<CurlMulti> multi_;
  std::vector<std::string> spare_pieces_;
  std::mutex handles_mutex_;  // requests are made on any thread, and handles come back on the strand
  std::vector<CURL*> idle_handles_;
};

struct Head {
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::string url;
};

using qx::detail::Outcome;

template <class T>
using Waiter = std::function<void(Outcome<T>)>;

// Lives from send() until its body has been read or it is abandoned. Everything but construction runs on
// the client's strand.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<HttpClientState> client, HttpRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  // Curl holds the body back until the reader catches up.
  bool paused() const { return paused_; }
  const HttpLimits& limits() const { return client_->options().limits; }
  const Strand& strand() const { return client_->multi()->strand(); }

  void start(Waiter<Head> on_head);
  // Hands over the next piece of the body (collect: the whole rest) once there is one.
  void read(bool collect, Waiter<std::optional<std::string>> on_body);
  // Keeps a read piece's memory for the pieces to come.
  void recycle(std::string piece);
  // Stops the request where it is; waiters get `error`.
  void abort(std::exception_ptr error);
  // From the multi: curl finished this transfer with `result`.
  void done(CURLcode result);

 private:
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_socket_option(void* self, curl_socket_t socket, curlsocktype purpose);

  void configure();
  void finish(std::exception_ptr error);
  void head_complete();
  void deliver();
  // Adds decoded body bytes; false, with the failure kept, once they would pass the body's limit.
  bool take(std::string_view bytes);
  void resume();
  void take_spare();  // a spare piece's memory for buffered_ (empty)
  void reserve_body(std::size_t length);
  void reserve_piece(std::size_t adding);
  void prefault_ahead(std::size_t upto);
  void connect_through_hook(HttpTarget target);
  void watch_reply();
  void watch_speed(std::uint64_t baseline);
  void time_out(std::string what);
  std::uint64_t body_limit() const { return request_.body_limit.value_or(limits().max_body); }
  HttpError error_of(CURLcode result) const;
  // The URL after redirects; current_url() as error texts show it.
  std::string effective_url() const;
  std::string current_url() const { return url_for_text(effective_url()); }

  std::shared_ptr<HttpClientState> client_;
  HttpRequest request_;
  CURL* easy_ = nullptr;
  curl_slist* header_lines_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point started_;

  Waiter<Head> head_waiter_;
  Waiter<std::optional<std::string>> body_waiter_;
  Head head_;
  bool head_done_ = false;
  bool finished_ = false;
  bool collect_ = false;
  bool paused_ = false;
  bool reusable_ = false;  // curl finished the transfer itself: the handle may serve another request
  std::unique_ptr<ContentDecoder> decoder_;  // none for an identity body
  std::string buffered_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> body_length_;  // the head's Content-Length
  std::uintptr_t prefault_base_ = 0;
  std::size_t prefaulted_ = 0;
  std::exception_ptr error_;
  std::optional<HttpError> own_error_;  // set where a callback stopped curl on purpose
  // The reply time-out until the head, then the low-speed rule until the body ends.
  asio::steady_timer watch_;

  // The connector's sockets, by "host:port", until curl takes them.
  std::map<std::string, int> prepared_;
  std::optional<HttpTarget> wanted_;
  unsigned hook_opens_ = 0;
  asio::cancellation_signal hook_cancel_;
};

}  // namespace qx::net::detail
