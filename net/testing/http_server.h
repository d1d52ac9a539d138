#pragma once
// A cpp-httplib server on 127.0.0.1 for the HTTP client's tests, plain or TLS.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#define CPPHTTPLIB_THREAD_POOL_COUNT 16
#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/testing/cert_factory.h"

namespace qx::net::testing {

// The byte at `offset` of the /big body: a period prime to every power of two.
inline char big_body_byte(std::size_t offset) {
  return static_cast<char>('a' + offset % 23);
}

// The system's cpp-httplib listens with a backlog of 5 (built into its library, whatever its header's macro
// says): a hundred clients connecting at once then lose SYNs and retry after one, three, seven seconds.
// Listening again on the bound socket raises the backlog; the socket is found among this process's
// descriptors.
inline void raise_listen_backlog(int port) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    int listening = 0;
    socklen_t length = sizeof listening;
    sockaddr_in address{};
    socklen_t address_length = sizeof address;
    if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
      continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0) continue;
    if (address.sin_family == AF_INET && ntohs(address.sin_port) == port) ::listen(fd, SOMAXCONN);
  }
  closedir(fds);
}

// Zero bytes gzip-encoded (or, with window bits 15, deflate in its zlib wrapper), about a KiB per MiB, made
// without holding the decoded body: `zeros` more of them each call to add(), flushed so that what came so far
// decodes whole; the last call ends the encoding.
class ZerosGzip {
 public:
  explicit ZerosGzip(int window_bits = 31) {
    deflateInit2(&z_, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  }
  ~ZerosGzip() { deflateEnd(&z_); }
  ZerosGzip(const ZerosGzip&) = delete;
  ZerosGzip& operator=(const ZerosGzip&) = delete;

  std::string add(std::uint64_t zeros, bool last) {
    static const std::string block(1 << 20, '\0');
    std::string out;
    char buffer[64 * 1024];
    for (std::uint64_t left = zeros;;) {
      const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, block.size()));
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
      z_.avail_in = take;
      left -= take;
      const int flush = left > 0 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
      do {
        z_.next_out = reinterpret_cast<Bytef*>(buffer);
        z_.avail_out = sizeof buffer;
        deflate(&z_, flush);
        out.append(buffer, sizeof buffer - z_.avail_out);
      } while (z_.avail_out == 0);
      if (left == 0) return out;
    }
  }

 private:
  z_stream z_{};
};

// A listener on 127.0.0.1 that never completes a connect: its backlog holds one connection, which it holds,
// so the kernel drops every further SYN.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Full once the filler waits to be accepted.
    pollfd waiting{listener_, POLLIN, 0};
    ::poll(&waiting, 1, 10000);
  }
  ~UnansweredListener() {
    ::close(filler_);
    ::close(listener_);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Held shut by a handler that must stall; opened when the test ends, so the server can stop.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class TestHttpServer {
 public:
  // Plain HTTP.
  TestHttpServer() : server_(std::make_unique<httplib::Server>()) { routes(); }
  // HTTPS with this certificate and key.
  explicit TestHttpServer(const PemPair& pem) : server_(make_tls(pem)) { routes(); }
  ~TestHttpServer() { stop(); }

  httplib::Server& server() { return *server_; }
  // Starts listening; call after adding routes of the test's own.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    raise_listen_backlog(port_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1", bool tls = false) const {
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }
  Gate& gate() { return gate_; }
  // Stops listening and waits for every handler still running. A class that gives the server handlers using
  // state of its own calls this before that state goes: members die before the base and earlier members.
  void stop() {
    gate_.open();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  int requests() const { return requests_.load(); }
  // Set once the server has noticed that a streamed body's client went away.
  bool body_abandoned() const { return abandoned_.load(); }

 private:
  static std::unique_ptr<httplib::Server> make_tls(const PemPair& pem) {
    BIO* cert_bio = BIO_new_mem_buf(pem.certificate.data(), static_cast<int>(pem.certificate.size()));
    BIO* key_bio = BIO_new_mem_buf(pem.key.data(), static_cast<int>(pem.key.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    return server;
  }

  void routes() {
    auto& s = *server_;
    // One request per connection: the thread pool then serves any number of clients in turn.
    s.set_keep_alive_max_count(1);
    // Counted before the reply goes out, so a client that has its reply sees its request counted.
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get("/hello",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      std::string text = req.method + "\n" + req.path + "\n";
      for (const char* name : {"Authorization", "User-Agent", "X-Default", "X-Own", "Content-Type"}) {
        if (req.has_header(name)) text += std::string(name) + "=" + req.get_header_value(name) + "\n";
      }
      text += req.body;
      res.set_content(text, "text/plain");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Multi", "a");
      res.set_header("X-Multi", "b, c");
      res.status = 503;
      res.set_content("caf\xe9", "text/plain; charset=ISO-8859-1");
    });
    s.Get("/status/599", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    s.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      const auto size = std::stoull(req.get_param_value("n"));
      // Byte k is big_body_byte(k), so that a piece out of place or out of order shows.
      res.set_content_provider(size, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::string block(std::min<std::size_t>(length, 64 * 1024), '\0');
                                 for (std::size_t k = 0; k < block.size(); ++k)
                                   block[k] = big_body_byte(offset + k);
                                 return sink.write(block.data(), block.size());
                               });
    });
    // `n` zero bytes gzip-encoded (coding=deflate: deflate), with their length or (framing=chunked) in
    // chunks. cut=trailer leaves out the last two bytes of the encoding, cut=middle its second half; the
    // framing still ends cleanly.
    s.Get("/gzip", [](const httplib::Request& req, httplib::Response& res) {
      const std::string coding = req.has_param("coding") ? req.get_param_value("coding") : "gzip";
      const auto whole = [n = std::stoull(req.get_param_value("n")), coding] {
        // Made once for each size: a test reads the same body several ways.
        static std::mutex made_lock;
        static std::map<std::pair<std::uint64_t, std::string>, std::shared_ptr<const std::string>> made;
        std::lock_guard lock(made_lock);
        auto& body = made[{n, coding}];
        if (!body)
          body = std::make_shared<const std::string>(ZerosGzip(coding == "deflate" ? 15 : 31).add(n, true));
        return body;
      }();
      const std::string cut = req.get_param_value("cut");
      const auto body = cut.empty() ? whole
                                    : std::make_shared<const std::string>(whole->substr(
                                          0, cut == "trailer" ? whole->size() - 2 : whole->size() / 2));
      res.set_header("Content-Encoding", coding);
      static constexpr std::size_t kPiece = 256 * 1024;
      if (req.get_param_value("framing") == "chunked") {
        res.set_chunked_content_provider(
            "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              return sink.write(body->data() + offset, std::min(kPiece, body->size() - offset));
            });
        return;
      }
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min(length, kPiece));
                               });
    });
    // `n` zero bytes gzip-encoded, then, once the gate opens, the encoding of one more.
    s.Get("/gzip-tail", [this](const httplib::Request& req, httplib::Response& res) {
      ZerosGzip gzip;
      auto head = std::make_shared<std::string>(gzip.add(std::stoull(req.get_param_value("n")), false));
      auto tail = std::make_shared<std::string>(gzip.add(1, true));
      res.set_header("Content-Encoding", "gzip");
      res.set_content_provider(head->size() + tail->size(), "application/octet-stream",
                               [this, head, tail](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < head->size())
                                   return sink.write(head->data() + offset, head->size() - offset);
                                 gate_.wait();
                                 return sink.write(tail->data(), tail->size());
                               });
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      gate_.wait();
      res.set_content("late", "text/plain");
    });
    // The head and a first piece, then nothing until the client goes away or the test ends.
    s.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
      // Not a text type, which the server would compress and so hold back.
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("first", 5);
                                         // A closed client shows as a failed write; one piece every 20 ms for
                                         // at most 6 seconds.
                                         for (int i = 0; i < 300; ++i) {
                                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                           if (!sink.write(".", 1)) {
                                             abandoned_ = true;
                                             return false;
                                           }
                                         }
                                         sink.done();
                                         return true;
                                       });
    });
    // Promises 100 bytes, sends 10 and hangs up.
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write("0123456789", 10);
                                 return offset == 0;
                               });
    });
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  Gate gate_;
  std::atomic<int> requests_{0};
  std::atomic<bool> abandoned_{false};
};

}  // namespace qx::net::testing
