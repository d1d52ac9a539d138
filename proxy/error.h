#pragma once
// The one error type of every tunnel operation. what() is the text the user sees; it never holds a
// password, passphrase or key.

#include <string>

#include "support/error.h"

namespace qx::proxy {

// Declaration order is fixed: callers branch on the kind, never on the text.
enum class ProxyErrorKind {
  Io,                // "Proxy IO error: {}"
  Ssh,               // "SSH proxy error: {}"
  SshKeys,           // "SSH proxy key error: {}"
  SshAgent,          // "SSH Agent auth error: {}"
  AuthenticateFail,  // "SSH proxy error: Authenticate failed"
};

class ProxyError : public KindedError<ProxyErrorKind> {
 public:
  static ProxyError io(std::string text) { return {ProxyErrorKind::Io, std::move(text)}; }
  static ProxyError ssh(std::string text) { return {ProxyErrorKind::Ssh, std::move(text)}; }
  static ProxyError keys(std::string text) { return {ProxyErrorKind::SshKeys, std::move(text)}; }
  static ProxyError agent(std::string text) { return {ProxyErrorKind::SshAgent, std::move(text)}; }
  static ProxyError authenticate_fail() { return {ProxyErrorKind::AuthenticateFail, {}}; }

  // The wrapped error's own text (empty for AuthenticateFail).
  const std::string& cause() const noexcept { return cause_; }
  // The variant's name with the wrapped text in parentheses, as diagnostics print it.
  std::string diagnostic() const;

 private:
  ProxyError(ProxyErrorKind kind, std::string cause);
  std::string cause_;
};

}  // namespace qx::proxy
