/*
 * Computes the reply to PostgreSQL's MD5 password request.
 */
#include "pg/md5_auth.h"

#include <openssl/evp.h>

#include "support/hex.h"

namespace qx::pg {
namespace {

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return qx::hex_encode(std::span(digest, length));
}

}  // namespace

std::string md5_password_answer(std::string_view user, std::string_view password,
                                const std::array<std::uint8_t, 4>& salt) {
  // The second hash runs over the inner digest's hex text, not its raw bytes, followed by the four
  // salt bytes as they are.
  std::string inner = md5_hex(std::string(password) + std::string(user));
  inner.append(salt.begin(), salt.end());
  return "md5" + md5_hex(inner);
}

}  // namespace qx::pg
