#pragma once

#include <system_error>

#include "support/error.h"

namespace qx::net {

enum class NetErrorKind {
  Io,       // the system's own I/O failure; message is its text
  Eof,      // the peer closed the stream before the bytes we needed arrived
  Resolve,  // the name resolved to no address
  Tls,      // TLS set-up or session failure; message is the TLS library's reason
};

// The error of every stream in net/. Protocol clients map it onto their own error types by kind. An I/O
// failure keeps the system's error code, so callers can tell a time-out or a refusal without reading text.
class NetError : public KindedError<NetErrorKind> {
 public:
  NetError(NetErrorKind kind, std::string message, std::error_code code = {})
      : KindedError(kind, std::move(message)), code_(code) {}
  const std::error_code& code() const noexcept { return code_; }
  bool timed_out() const noexcept { return code_ == std::errc::timed_out; }

 private:
  std::error_code code_;
};

}  // namespace qx::net
