#pragma once

#include "support/error.h"

namespace qx::net {

enum class NetErrorKind {
  Io,       // the system's own I/O failure; message is its text
  Eof,      // the peer closed the stream before the bytes we needed arrived
  Resolve,  // the name resolved to no address
  Tls,      // TLS set-up or session failure; message is the TLS library's reason
};

// The error of every stream in net/. Protocol clients map it onto their own error types by kind.
class NetError : public KindedError<NetErrorKind> {
 public:
  using KindedError::KindedError;
};

}  // namespace qx::net
