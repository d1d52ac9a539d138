#include "proxy/error.h"

namespace qx::proxy {
namespace {

std::string display(ProxyErrorKind kind, const std::string& cause) {
  switch (kind) {
    case ProxyErrorKind::Io:
      return "Proxy IO error: " + cause;
    case ProxyErrorKind::Ssh:
      return "SSH proxy error: " + cause;
    case ProxyErrorKind::SshKeys:
      return "SSH proxy key error: " + cause;
    case ProxyErrorKind::SshAgent:
      return "SSH Agent auth error: " + cause;
    case ProxyErrorKind::AuthenticateFail:
      break;
  }
  return "SSH proxy error: Authenticate failed";
}

const char* name(ProxyErrorKind kind) {
  switch (kind) {
    case ProxyErrorKind::Io:
      return "IO";
    case ProxyErrorKind::Ssh:
      return "Ssh";
    case ProxyErrorKind::SshKeys:
      return "SshKeys";
    case ProxyErrorKind::SshAgent:
      return "SshAgent";
    case ProxyErrorKind::AuthenticateFail:
      break;
  }
  return "AuthenticateFail";
}

}  // namespace

ProxyError::ProxyError(ProxyErrorKind kind, std::string cause)
    : KindedError(kind, display(kind, cause)), cause_(std::move(cause)) {}

std::string ProxyError::diagnostic() const {
  if (kind() == ProxyErrorKind::AuthenticateFail) return name(kind());
  return std::string(name(kind())) + "(" + cause_ + ")";
}

}  // namespace qx::proxy
