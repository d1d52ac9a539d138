#pragma once

#include <memory>
#include <span>
#include <string>

#include "support/bytes.h"

namespace qx::tds {

// A Kerberos security context for integrated login, through the system's GSS-API and the user's current
// credentials. Tokens never reach a log or an error text.
class GssSession {
 public:
  // `service` is "MSSQLSvc/{host}:{port}". Throws TdsError Gssapi.
  static std::unique_ptr<GssSession> start(const std::string& service);
  ~GssSession();
  GssSession(const GssSession&) = delete;
  GssSession& operator=(const GssSession&) = delete;

  // The next token to send, given the server's last one (empty at first); empty when there is nothing to
  // send. Throws TdsError Gssapi.
  Bytes step(std::span<const std::uint8_t> input);
  bool complete() const { return complete_; }

  struct Impl;

 private:
  GssSession() = default;
  std::unique_ptr<Impl> impl_;
  bool complete_ = false;
};

}  // namespace qx::tds
