#pragma once

#include <stdexcept>
#include <string>

namespace qx::store {

// Why sealing or opening saved settings failed.
enum class CryptoErrorKind { Encrypt, Decrypt, EncryptedData, Json };

class LocalDataCryptoError : public std::exception {
 public:
  LocalDataCryptoError(CryptoErrorKind kind, std::string json_reason = {});
  CryptoErrorKind kind() const { return kind_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  CryptoErrorKind kind_;
  std::string text_;
};

enum class StoreErrorKind { Io, Database, Deserialize, DeserializeJson, Crypto };

// The one error of every store operation; what() is the text the user sees, always "Local data ...".
class StoreError : public std::exception {
 public:
  StoreError(StoreErrorKind kind, std::string inner);
  explicit StoreError(const LocalDataCryptoError& crypto);

  StoreErrorKind kind() const { return kind_; }
  // The wrapped value's own text, without the "Local data ..." prefix.
  const std::string& inner() const { return inner_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  StoreErrorKind kind_;
  std::string inner_;
  std::string text_;
};

inline StoreError database_error(std::string text) {
  return StoreError(StoreErrorKind::Database, std::move(text));
}
inline StoreError deserialize_error(std::string text) {
  return StoreError(StoreErrorKind::Deserialize, std::move(text));
}
inline StoreError deserialize_json_error(std::string text) {
  return StoreError(StoreErrorKind::DeserializeJson, std::move(text));
}
inline StoreError io_error(std::string text) {
  return StoreError(StoreErrorKind::Io, std::move(text));
}

}  // namespace qx::store
