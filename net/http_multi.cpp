#include "net/http_multi.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/http_transfer.h"

namespace qx::net::detail {

struct CurlMulti::Watcher {
  Watcher(const Strand& strand, curl_socket_t socket, std::uint64_t id)
      : descriptor(strand, socket), id(id) {}
  asio::posix::stream_descriptor descriptor;
  std::uint64_t id;
  int wanted = CURL_POLL_NONE;
  bool reading = false;
  bool writing = false;
};

CurlMulti::CurlMulti(asio::any_io_executor executor)
    : strand_(asio::make_strand(std::move(executor))), multi_(curl_multi_init()), timer_(strand_) {
  if (!multi_) throw std::bad_alloc();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
  // Nothing else holds the multi now: no handler of ours is running, and the ones still queued hold only
  // weak references. The descriptors belong to curl, so they are released, not closed.
  closing_ = true;
  for (auto& [socket, watcher] : watchers_) {
    asio::error_code ignored;
    watcher->descriptor.release();
  }
  watchers_.clear();
  curl_multi_cleanup(multi_);
}

void CurlMulti::add(const std::shared_ptr<Transfer>& transfer) {
  active_[transfer->easy()] = transfer;
  const CURLMcode code = curl_multi_add_handle(multi_, transfer->easy());
  if (code != CURLM_OK) {
    active_.erase(transfer->easy());
    transfer->done(CURLE_FAILED_INIT);
  }
}

void CurlMulti::remove(Transfer& transfer) {
  curl_multi_remove_handle(multi_, transfer.easy());
  active_.erase(transfer.easy());
}

int CurlMulti::on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void*) {
  auto* multi = static_cast<CurlMulti*>(self);
  if (multi->closing_) return 0;
  if (what == CURL_POLL_REMOVE) {
    // A connection's socket is watched again on resume or by the next request on it (each page of a paged
    // result), and closed (if ever) through close_socket: its registration is kept, which spares the
    // reactor a removal and a new registration per pause and per request. Other sockets curl closes itself.
    const auto at = multi->active_.find(easy);
    const auto watcher = multi->watchers_.find(socket);
    const bool paused = at != multi->active_.end() && at->second->paused();
    if ((paused || multi->connections_.contains(socket)) && watcher != multi->watchers_.end()) {
      watcher->second->wanted = CURL_POLL_NONE;
    } else {
      multi->forget(socket);
    }
  } else {
    multi->watch(socket, what);
  }
  return 0;
}

int CurlMulti::close_socket(void* self, curl_socket_t socket) {
  auto* multi = static_cast<CurlMulti*>(self);
  multi->connections_.erase(socket);
  if (!multi->closing_) multi->forget(socket);
  return ::close(socket);
}

curl_socket_t CurlMulti::open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) static_cast<CurlMulti*>(self)->opened(socket);
  return socket;
}

void CurlMulti::forget(curl_socket_t socket) {
  const auto at = watchers_.find(socket);
  if (at == watchers_.end()) return;
  at->second->descriptor.release();
  watchers_.erase(at);
}

void CurlMulti::watch(curl_socket_t socket, int what) {
  auto& slot = watchers_[socket];
  if (!slot) slot = std::make_unique<Watcher>(strand_, socket, next_watcher_id_++);
  slot->wanted = what;
  arm(socket, *slot);
}

void CurlMulti::arm(curl_socket_t socket, Watcher& watcher) {
  const auto wait = [&](asio::posix::descriptor_base::wait_type type, bool& pending, int event) {
    if (pending) return;
    pending = true;
    watcher.descriptor.async_wait(type, [weak = weak_from_this(), socket, id = watcher.id, event,
                                         type](const asio::error_code& error) {
      auto self = weak.lock();
      if (!self) return;
      const auto at = self->watchers_.find(socket);
      if (at == self->watchers_.end() || at->second->id != id) return;
      (type == asio::posix::descriptor_base::wait_read ? at->second->reading : at->second->writing) = false;
      if (!error) self->ready(socket, id, event);
    });
  };
  if (watcher.wanted & CURL_POLL_IN)
    wait(asio::posix::descriptor_base::wait_read, watcher.reading, CURL_CSELECT_IN);
  if (watcher.wanted & CURL_POLL_OUT) {
    wait(asio::posix::descriptor_base::wait_write, watcher.writing, CURL_CSELECT_OUT);
  }
  // The reactor is edge-triggered: readiness that came before a wait was queued (bytes curl left unread,
  // a socket writable all along) shows no new edge, so it is looked for here.
  pollfd probe{socket, 0, 0};
  if (watcher.wanted & CURL_POLL_IN) probe.events |= POLLIN;
  if (watcher.wanted & CURL_POLL_OUT) probe.events |= POLLOUT;
  if (::poll(&probe, 1, 0) <= 0) return;
  int events = 0;
  if (probe.revents & (POLLIN | POLLHUP | POLLERR)) events |= CURL_CSELECT_IN;
  if (probe.revents & POLLOUT) events |= CURL_CSELECT_OUT;
  if (probe.revents & POLLERR) events |= CURL_CSELECT_ERR;
  asio::post(strand_, [weak = weak_from_this(), socket, id = watcher.id, events] {
    if (auto self = weak.lock()) self->ready(socket, id, events);
  });
}

void CurlMulti::ready(curl_socket_t socket, std::uint64_t id, int events) {
  const auto at = watchers_.find(socket);
  // Readiness of a socket curl set aside (its transfer paused) waits for its next watch, which looks again.
  if (at == watchers_.end() || at->second->id != id || at->second->wanted == CURL_POLL_NONE) return;
  act(socket, events);
  const auto again = watchers_.find(socket);
  if (again != watchers_.end() && again->second->id == id) arm(socket, *again->second);
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* multi = static_cast<CurlMulti*>(self);
  const auto generation = ++multi->timer_generation_;
  multi->timer_.cancel();
  if (timeout_ms < 0) return 0;
  if (timeout_ms == 0) {
    // "At once" comes with every request and most of its steps: a post, where a timer would be set
    // and fired through the reactor's timer descriptor, two system calls more each time.
    asio::post(multi->strand_, [weak = multi->weak_from_this(), generation] {
      auto self = weak.lock();
      if (self && self->timer_generation_ == generation) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  multi->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  multi->timer_.async_wait([weak = multi->weak_from_this(), generation](const asio::error_code&) {
    auto self = weak.lock();
    // A later request of curl's replaced this one; its own wait will act.
    if (!self || self->timer_generation_ != generation) return;
    self->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlMulti::act(curl_socket_t socket, int events) {
  auto keep = shared_from_this();
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  finish_done();
}

void CurlMulti::finish_done() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto at = active_.find(message->easy_handle);
    if (at == active_.end()) continue;
    auto transfer = at->second;
    const CURLcode result = message->data.result;
    remove(*transfer);
    transfer->done(result);
  }
}

}  // namespace qx::net::detail
