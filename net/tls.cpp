/*
 * Runs OpenSSL over an already open Stream through two memory BIOs, so the library does not touch
 * the socket itself: fill() carries received bytes into in_, and flush() carries produced bytes
 * from out_ to the inner stream. tls_handshake() sets the order: build the context, configure the
 * session, shake hands, then let check_peer judge the certificate. Reads and writes afterwards
 * repeat one cycle: try the SSL call, flush, and fill when it wants input. OpenSSL's error queue
 * belongs to the thread, so operations clear it first and drain it into a message on failure.
 */
#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <vector>

#include "net/error.h"
#include "net/tcp.h"

struct qx::net::TlsCertificate::Impl {
  X509* cert = nullptr;
  ~Impl() { X509_free(cert); }
};

struct qx::net::TlsIdentity::Impl {
  std::vector<X509*> chain;  // leaf first
  EVP_PKEY* key = nullptr;
  ~Impl() {
    for (X509* c : chain) X509_free(c);
    EVP_PKEY_free(key);
  }
};

namespace qx::net {
namespace {

// The TLS library's reason for the most recent failure on this thread; clears its error queue.
std::string openssl_reason(std::string_view fallback = "unknown TLS library error") {
  std::string reason;
  // The loop runs until the queue is empty even after a reason was found, so that no stale entry
  // is blamed for a later failure.
  while (unsigned long code = ERR_get_error()) {
    if (!reason.empty()) continue;  // the first queued error is the root cause
    const char* text = ERR_reason_error_string(code);
    if (text)
      reason = text;
    else
      reason = "error code " + std::to_string(code);
  }
  return reason.empty() ? std::string(fallback) : reason;
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The BIO reads straight from `text` without copying it, so the text must outlive the BIO. The
// explicit length means no terminating NUL is needed.
BioPtr memory_bio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::vector<X509*> read_certificates(std::string_view pem) {
  ERR_clear_error();
  auto bio = memory_bio(pem);
  std::vector<X509*> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.push_back(cert);
  // Peeking leaves the queue as it is: when no certificate was read, the callers turn it into
  // their message through openssl_reason().
  unsigned long last = ERR_peek_last_error();
  // Running out of PEM blocks after at least one certificate is the normal end of the text.
  if (!certs.empty() && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) ERR_clear_error();
  return certs;
}

void free_all(std::vector<X509*>& certs) {
  for (X509* c : certs) X509_free(c);
  certs.clear();
}

bool is_ip_literal(const std::string& host) {
  std::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// Takes over the inner stream and the caller's SSL_CTX reference. configure() and then handshake()
// must have run before read_some() or write_some() is used.
class TlsStream final : public Stream {
 public:
  TlsStream(StreamPtr inner, SSL_CTX* ctx) : inner_(std::move(inner)), ctx_(ctx) {}
  ~TlsStream() override {
    SSL_free(ssl_);  // frees both memory BIOs
    SSL_CTX_free(ctx_);
  }

  void configure(const TlsOptions& options) {
    ssl_ = SSL_new(ctx_);
    if (!ssl_) throw TlsSetupError(TlsStage::Build, openssl_reason());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in, -1);  // an empty input means "wait for more", not end of stream
    in_ = in;
    out_ = out;
    // SSL_set_bio passes ownership of both BIOs to ssl_; in_ and out_ stay valid only as long as
    // it does.
    SSL_set_bio(ssl_, in, out);
    SSL_set_connect_state(ssl_);

    std::string peer(strip_brackets(options.peer_name));
    bool ip = is_ip_literal(peer);
    if (!ip && !peer.empty() && SSL_set_tlsext_host_name(ssl_, peer.c_str()) != 1)
      throw TlsSetupError(TlsStage::Build, openssl_reason());
    if (options.verify_host) {
      int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peer.c_str())
                  : SSL_set1_host(ssl_, peer.c_str());
      if (ok != 1) throw TlsSetupError(TlsStage::Build, openssl_reason("invalid peer name"));
    }
  }

  TlsPeer peer() const {
    TlsPeer result;
    // OpenSSL reports X509_V_OK also when the peer sent no certificate, so a missing leaf has to
    // be tested separately.
    long verify = SSL_get_verify_result(ssl_);
    X509* leaf = SSL_get0_peer_certificate(ssl_);
    result.verified = verify == X509_V_OK && leaf;
    if (!leaf)
      result.reason = "the server sent no certificate";
    else if (verify != X509_V_OK)
      result.reason = X509_verify_cert_error_string(verify);
    unsigned int n = 0;
    if (leaf) X509_digest(leaf, EVP_sha256(), result.sha256.data(), &n);
    return result;
  }

  asio::awaitable<void> handshake() {
    for (;;) {
      ERR_clear_error();
      int rc = SSL_do_handshake(ssl_);
      int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
      // The reason is taken before flush() can suspend, since other work on this thread may change
      // the error queue meanwhile.
      std::string reason = err == SSL_ERROR_NONE || err == SSL_ERROR_WANT_READ ? "" : handshake_reason();
      try {
        // Flushing comes before the result is acted on: a finished handshake may still have its
        // last message queued, and a failed one an alert for the server.
        co_await flush();
        if (err == SSL_ERROR_NONE) co_return;
        if (err != SSL_ERROR_WANT_READ) throw TlsSetupError(TlsStage::Handshake, reason);
        co_await fill();
      } catch (const NetError& e) {
        throw TlsSetupError(TlsStage::Handshake, e.what());
      }
    }
  }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    for (;;) {
      ERR_clear_error();
      std::size_t n = 0;
      int rc = SSL_read_ex(ssl_, into.data(), into.size(), &n);
      if (rc == 1) co_return n;
      int err = SSL_get_error(ssl_, rc);
      co_await flush();  // key updates and alerts produce output while reading
      if (err == SSL_ERROR_WANT_READ)
        co_await fill();
      else if (err == SSL_ERROR_ZERO_RETURN)
        throw NetError(NetErrorKind::Eof, "early eof");
      else
        throw NetError(NetErrorKind::Tls, openssl_reason());
    }
  }

  // Returns how many bytes were accepted, which can be fewer than given: of 100 KiB at most 65536
  // are offered per call, and the caller has to offer the rest again.
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    constexpr std::size_t kChunk = 64 * 1024;  // bounds the encrypted bytes held in memory at once
    for (;;) {
      ERR_clear_error();
      std::size_t n = 0;
      int rc = SSL_write_ex(ssl_, bytes.data(), std::min(bytes.size(), kChunk), &n);
      int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
      co_await flush();
      if (err == SSL_ERROR_NONE) co_return n;
      if (err == SSL_ERROR_WANT_READ)
        co_await fill();
      else
        throw NetError(NetErrorKind::Tls, openssl_reason());
    }
  }

  void close() noexcept override { inner_->close(); }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  std::string handshake_reason() {
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    return openssl_reason("handshake failed");
  }

  // A read may wait on the socket while a write is sent, so each direction has its own buffer, and one
  // drain at a time sends the encrypted output: a second caller's bytes are already queued in out_, and the
  // running drain sends them in order.
  asio::awaitable<void> flush() {
    // Returning here means the bytes are queued, not yet sent; a send error then reaches the
    // caller that runs the drain.
    if (flushing_) co_return;
    flushing_ = true;
    // The destructor resets the flag on an exception too; a flag left set would stop all later
    // output.
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{flushing_};
    // Pending output is measured anew each round, so bytes queued during a suspended write are
    // picked up too. With 70000 bytes waiting the rounds take 32768, 32768 and 4464.
    while (BIO_ctrl_pending(out_) > 0) {
      int n = BIO_read(out_, out_buffer_.data(), static_cast<int>(out_buffer_.size()));
      if (n <= 0) break;
      co_await write_all(*inner_, std::span(out_buffer_.data(), static_cast<std::size_t>(n)));
    }
  }

  asio::awaitable<void> fill() {
    std::size_t n = co_await inner_->read_some(in_buffer_);
    BIO_write(in_, in_buffer_.data(), static_cast<int>(n));
  }

  StreamPtr inner_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  std::array<std::uint8_t, 32 * 1024> in_buffer_{};
  std::array<std::uint8_t, 32 * 1024> out_buffer_{};
  bool flushing_ = false;
};

SSL_CTX* build_context(const TlsOptions& options) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) throw TlsSetupError(TlsStage::Build, openssl_reason());
  auto fail = [&]() {
    std::string reason = openssl_reason();
    SSL_CTX_free(ctx);
    throw TlsSetupError(TlsStage::Build, reason);
  };
  // Partial writes let write_some() report progress short of the whole request; the moving buffer
  // flag allows a retry from a different address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (options.verify_chain) {
    // The system roots stay trusted; an extra root is added beside them.
    SSL_CTX_set_default_verify_paths(ctx);
    // Missing system root files are tolerated; their errors are dropped so that openssl_reason()
    // does not name them for a later failure.
    ERR_clear_error();
    if (options.extra_root && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), options.extra_root->cert) != 1)
      fail();
  }
  // With check_peer the outcome is judged after the handshake (TlsStream::peer), not by the handshake.
  SSL_CTX_set_verify(ctx, options.verify_chain && !options.check_peer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                     nullptr);
  if (options.tls12_at_most && SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) fail();
  if (const auto& id = options.identity) {
    // The leaf goes first because chain certificates attach to the context's current certificate.
    // front() relies on TlsIdentity::from_pem refusing an empty chain. The context takes its own
    // references, so the identity keeps its own.
    if (SSL_CTX_use_certificate(ctx, id->chain.front()) != 1) fail();
    for (std::size_t i = 1; i < id->chain.size(); ++i)
      if (SSL_CTX_add1_chain_cert(ctx, id->chain[i]) != 1) fail();
    if (SSL_CTX_use_PrivateKey(ctx, id->key) != 1) fail();
  }
  return ctx;
}

}  // namespace

TlsCertificate TlsCertificate::from_pem(std::string_view pem) {
  auto certs = read_certificates(pem);
  if (certs.size() != 1) {
    std::string reason = certs.empty() ? openssl_reason("no certificate found")
                                       : "expected one certificate, found " + std::to_string(certs.size());
    free_all(certs);
    throw NetError(NetErrorKind::Tls, reason);
  }
  TlsCertificate result{std::make_shared<Impl>()};
  // Ownership moves from the vector's raw pointer to the Impl, so free_all() must not run on this
  // path.
  result.impl->cert = certs.front();
  return result;
}

TlsIdentity TlsIdentity::from_pem(std::string_view certificate_pem, std::string_view key_pem) {
  // The Impl owns things from the start, so each throw below frees what was read.
  auto impl = std::make_shared<Impl>();
  impl->chain = read_certificates(certificate_pem);
  if (impl->chain.empty()) throw NetError(NetErrorKind::Tls, openssl_reason("no certificate found"));
  ERR_clear_error();
  auto bio = memory_bio(key_pem);
  impl->key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!impl->key) throw NetError(NetErrorKind::Tls, openssl_reason("no private key found"));
  if (X509_check_private_key(impl->chain.front(), impl->key) != 1)
    throw NetError(NetErrorKind::Tls, openssl_reason("private key does not match the certificate"));
  return TlsIdentity{impl};
}

asio::awaitable<StreamPtr> tls_handshake(StreamPtr inner, const TlsOptions& options) {
  // `options` may be gone once this first suspends: what is needed after the handshake is copied now.
  auto check_peer = options.check_peer;
  // The stream owns the inner stream and the context from here on, so a throw from a later step,
  // check_peer included, releases both.
  auto stream = std::make_unique<TlsStream>(std::move(inner), build_context(options));
  stream->configure(options);
  co_await stream->handshake();
  if (check_peer) check_peer(stream->peer());
  co_return stream;
}

}  // namespace qx::net
