/*
 * Pairs a failure text, returned by what(), with a kind that lets callers tell causes apart
 * without parsing it.
 */
#pragma once
#include <stdexcept>
#include <string>

namespace qx::shell {

class UpdateError : public std::runtime_error {
 public:
  enum class Kind { kFeed, kResponse, kSignature, kDownload, kInstall, kSettings };
  UpdateError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace qx::shell
