#pragma once

#include <exception>
#include <string>

namespace qx {

// A base for a component's one error type: what() is exactly the text the user sees, and kind() lets
// callers decide on recovery without matching that text.
template <class Kind>
class KindedError : public std::exception {
 public:
  KindedError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace qx
