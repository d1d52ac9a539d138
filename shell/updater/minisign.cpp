/*
 * Checks that data was signed with the configured key and throws with a reason otherwise.
 * minisign_verify unwraps and splits the key and signature texts, checks their sizes and key ids,
 * then verifies two Ed25519 signatures: one over the data or its digest, one over the first
 * signature joined with the trusted comment. A normal return is the sole sign of success.
 */
#include "shell/updater/minisign.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

#include "shell/updater/update_error.h"
#include "support/base64.h"

namespace qx::shell {
namespace {

// The checks below dereference their optionals right after calling this, so it must not return.
[[noreturn]] void refuse(const std::string& why) {
  throw UpdateError(UpdateError::Kind::kSignature, "the update signature is not valid: " + why);
}

// The lines are views into the text, which the caller must keep alive. Blank lines are dropped, so
// an index counts non-blank lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text behind a base64 setting, or the text itself when it is not base64 of a text with lines.
std::string unwrap(std::string_view value) {
  if (auto decoded = qx::base64_decode(value)) {
    std::string text(decoded->begin(), decoded->end());
    if (text.find('\n') != std::string::npos) return text;
  }
  return std::string(value);
}

bool ed25519_verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 and other errors may give a negative value, so anything but 1 is a failure.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::vector<std::uint8_t> blake2b512(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> digest(64);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != 64)
    refuse("BLAKE2b is not available");
  return digest;
}

}  // namespace

void minisign_verify(std::string_view public_key, std::string_view signature,
                     std::span<const std::uint8_t> data) {
  const std::string key_text = unwrap(public_key);  // the lines below view into it
  const auto key_lines = lines_of(key_text);
  if (key_lines.empty()) refuse("no public key is configured");
  // The last line is the key line, with or without a comment line above it.
  const auto key = qx::base64_decode(key_lines.back());
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    refuse("the public key is malformed");

  const std::string sig_text = unwrap(signature);
  const auto lines = lines_of(sig_text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    refuse("the signature file is malformed");
  const auto sig = qx::base64_decode(lines[1]);
  const auto global = qx::base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the offsets below rely on these
  // sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) refuse("the signature file is malformed");
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0) refuse("it was made with another key");

  const std::span<const std::uint8_t> pk(key->data() + 10, 32);
  const std::span<const std::uint8_t> raw(sig->data() + 10, 64);
  // The second letter selects the form: a capital D means the digest was signed. The key itself
  // carries "Ed" in both cases.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) refuse("unknown signature algorithm");
  const bool ok = prehashed ? ed25519_verify(pk, raw, blake2b512(data)) : ed25519_verify(pk, raw, data);
  if (!ok) refuse("the file does not match its signature");

  const std::string_view trusted = lines[2].substr(std::strlen("trusted comment: "));
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, so a comment of 20 bytes gives an 84-byte message.
  std::vector<std::uint8_t> signed_comment(raw.begin(), raw.end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!ed25519_verify(pk, *global, signed_comment))
    refuse("the trusted comment does not match its signature");
}

}  // namespace qx::shell
