#pragma once

#include <exception>
#include <string>
#include <utility>

namespace qx::net {

enum class NetErrorKind {
  Io,       // the system's own I/O failure; message is its text
  Eof,      // the peer closed the stream before the bytes we needed arrived
  Resolve,  // the name resolved to no address
  Tls,      // TLS set-up or session failure; message is the TLS library's reason
};

// The error of every stream in net/. Protocol clients map it onto their own error types by kind.
class NetError : public std::exception {
 public:
  NetError(NetErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  NetErrorKind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  NetErrorKind kind_;
  std::string message_;
};

}  // namespace qx::net
