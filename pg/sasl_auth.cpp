/*
 * Carries out the client's half of a SCRAM-SHA-256 login, turning the server's messages into
 * replies without any I/O. The constructor fixes the user name and nonce part of the first
 * message, and client_final() signs that same text together with the server's reply. It also
 * stores the signature the server should send back, so it has to run before verify_server_final().
 */
#include "pg/sasl_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <optional>
#include <string>

#include "pg/error.h"
#include "pg/saslprep.h"
#include "pg/text.h"
#include "support/base64.h"
#include "support/crypto.h"
#include "support/utf8.h"

namespace qx::pg {
namespace {

using Key = Sha256Digest;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Splits "k=value,k=value" into (key, value) pairs. The second byte of an attribute is not checked.
std::vector<std::pair<char, std::string_view>> attributes(std::string_view message) {
  std::vector<std::pair<char, std::string_view>> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = message.find(',', start);
    std::string_view attribute =
        message.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // The key and its separator are the least an attribute can be, so an empty message, a doubled
    // comma or a trailing one is refused. `r=` passes with an empty value.
    if (attribute.size() < 2) throw PgError::message("malformed SCRAM message");
    out.emplace_back(attribute[0], attribute.substr(2));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

void ScramClient::check_mechanisms(const std::vector<std::string>& offered) {
  for (const auto& name : offered)
    if (name == "SCRAM-SHA-256" || name == "SCRAM-SHA-256-PLUS") return;
  std::string joined;
  for (const auto& name : offered) joined += (joined.empty() ? "" : ", ") + name;
  throw PgError::message("unsupported SASL authentication mechanisms '" + joined + "'");
}

std::string ScramClient::random_nonce() {
  std::array<std::uint8_t, 4 + 256> random{};
  std::string nonce;
  for (;;) {
    fill_random(random);
    // The top six bits of the first byte give 0 to 63, so the length is 64 to 127.
    std::size_t length = 64 + (random[0] >> 2);
    // Rejection sampling keeps every one of the 94 characters equally likely.
    for (std::size_t i = 4; i < random.size() && nonce.size() < length; ++i) {
      // 188 is two full rounds of 94; bytes from there up would favour the low characters. Byte
      // 105 gives 11, hence 0x2c, the comma, which is dropped because it separates attributes.
      if (random[i] >= 94 * 2) continue;
      char c = static_cast<char>(0x21 + random[i] % 94);
      if (c != ',') nonce += c;
    }
    if (nonce.size() == length) return nonce;
    // Too many bytes were dropped, so start over with fresh ones instead of returning a short
    // nonce.
    nonce.clear();
  }
}

// Preparing `n=` together with the name keeps an empty user name from being refused as an empty
// string. The nonce is added afterwards, unprepared.
ScramClient::ScramClient(std::string_view user, std::string password, std::string nonce)
    : password_(std::move(password)), nonce_(std::move(nonce)) {
  // The user name goes in unescaped; the server takes the name from the startup message anyway.
  first_bare_ = saslprep("n=" + std::string(user)) + ",r=" + nonce_;
}

std::string ScramClient::client_final(std::span<const std::uint8_t> server_first) {
  std::string_view first = as_text(server_first);
  std::string_view nonce;
  std::vector<std::uint8_t> salt;
  std::uint32_t iterations = 4096;
  for (auto [key, value] : attributes(first)) {
    if (key == 'r')
      nonce = value;
    else if (key == 's') {
      auto decoded = qx::base64_decode(value);
      if (!decoded) throw PgError::base64("salt");
      salt = std::move(*decoded);
    } else if (key == 'i') {
      std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
      std::uint32_t parsed = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
      // from_chars takes no plus sign, hence the strip above. Trailing text, as in `5000x`, or a
      // number beyond 32 bits leaves the earlier count in place.
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) iterations = parsed;
    }
  }
  // The nonce is part of the message, so it is checked first to give the more specific error.
  if (auto at = utf8_error_at(nonce)) throw PgError::utf8("nonce", utf8_error_text(*at));
  if (auto at = utf8_error_at(first)) throw PgError::utf8("message", utf8_error_text(*at));
  // A server that does not extend our nonce is not answering this exchange (a replay or a man in the middle).
  if (nonce.size() <= nonce_.size() || !nonce.starts_with(nonce_))
    throw PgError::message("SCRAM server nonce does not extend the client nonce");
  // Checked before the expensive hashing; it also keeps the count within int for the cast below.
  if (iterations > kMaxIterations)
    throw PgError::message("SCRAM iteration count " + std::to_string(iterations) + " is over the limit of " +
                           std::to_string(kMaxIterations));

  Key salted{};
  if (PKCS5_PBKDF2_HMAC(password_.data(), static_cast<int>(password_.size()), salt.data(),
                        static_cast<int>(salt.size()),
                        static_cast<int>(std::max<std::uint32_t>(iterations, 1)), EVP_sha256(),
                        static_cast<int>(salted.size()), salted.data()) != 1)
    throw PgError::hmac();
  Key client_key = hmac_sha256(salted, bytes_of("Client Key"));
  Key stored_key = sha256(client_key);
  Key server_key = hmac_sha256(salted, bytes_of("Server Key"));

  std::string without_proof = "c=biws,r=" + std::string(nonce);
  // Both sides sign this text, so the server's message goes in exactly as received, unknown
  // attributes included.
  std::string auth_message = first_bare_ + "," + std::string(first) + "," + without_proof;
  Key signature = hmac_sha256(stored_key, bytes_of(auth_message));
  Key proof{};
  // A server that stores just the hash of the client key can undo this XOR with the same signature
  // and check the result against that hash.
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = client_key[i] ^ signature[i];
  server_signature_ = hmac_sha256(server_key, bytes_of(auth_message));
  return without_proof + ",p=" + qx::base64_encode(proof);
}

void ScramClient::verify_server_final(std::span<const std::uint8_t> server_final) const {
  std::optional<Bytes> verifier;
  for (auto [key, value] : attributes(as_text(server_final))) {
    if (key != 'v') continue;
    verifier = qx::base64_decode(value);
    if (!verifier) throw PgError::base64("verifier");
  }
  // An `e=` reply has no verifier and ends here too. The length is compared first because
  // CRYPTO_memcmp reads the same number of bytes from both sides; its time does not depend on
  // where they differ.
  if (!verifier || verifier->size() != server_signature_.size() ||
      CRYPTO_memcmp(verifier->data(), server_signature_.data(), server_signature_.size()) != 0)
    throw PgError::message("verification failed: MAC tag mismatch");
}

}  // namespace qx::pg
