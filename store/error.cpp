/*
 * Builds the message texts of the store's two error types once, at construction, so what() can
 * return a stored string without allocating.
 */
#include "store/error.h"

namespace qx::store {
namespace {

// The reason is used for Json alone; the other kinds have fixed texts.
std::string crypto_text(CryptoErrorKind kind, const std::string& json_reason) {
  switch (kind) {
    case CryptoErrorKind::Encrypt:
      return "Encrypt failed";
    case CryptoErrorKind::Decrypt:
      return "Decrypt failed";
    case CryptoErrorKind::EncryptedData:
      return "Invalid encrypted data";
    case CryptoErrorKind::Json:
      return "JSON: " + json_reason;
  }
  return {};
}

const char* prefix(StoreErrorKind kind) {
  switch (kind) {
    case StoreErrorKind::Io:
      return "Local data IO: ";
    case StoreErrorKind::Database:
      return "Local data database: ";
    case StoreErrorKind::Deserialize:
      return "Local data Deserialize: ";
    case StoreErrorKind::DeserializeJson:
      return "Local data Deserialize JSON: ";
    case StoreErrorKind::Crypto:
      return "Local data Crypto: ";
  }
  return "Local data: ";
}

}  // namespace

LocalDataCryptoError::LocalDataCryptoError(CryptoErrorKind kind, std::string json_reason)
    : kind_(kind), text_(crypto_text(kind, json_reason)) {}

// The prefix is joined to inner_, not to the parameter, which has been moved from by then. This
// relies on inner_ being declared before text_.
StoreError::StoreError(StoreErrorKind kind, std::string inner)
    : kind_(kind), inner_(std::move(inner)), text_(prefix(kind) + inner_) {}

// Keeps the crypto message as inner text, giving for example "Local data Crypto: Decrypt failed".
StoreError::StoreError(const LocalDataCryptoError& crypto)
    : StoreError(StoreErrorKind::Crypto, crypto.what()) {}

}  // namespace qx::store
