/*
 * Produces the Authorization header value of AWS Signature Version 4 for one request. The method,
 * path, encoded query, normalised headers and payload hash become the canonical request; its hash,
 * with the date and the scope, becomes the string to sign; a key derived from the secret signs
 * that. Nothing is kept between calls. The header list is rebuilt by the same helper wherever it
 * is needed, so the signed header lines and the SignedHeaders names cannot differ in content or
 * order.
 */
#include "kv/s3/sigv4.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <span>

#include "support/ascii.h"
#include "support/crypto.h"
#include "support/hex.h"

namespace qx::kv::s3 {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A header value as signed: blanks around it dropped, runs of blanks inside made one.
std::string trimmed_value(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // Leading blanks leave the flag false because nothing is written yet, and trailing ones set
      // it without a later character to use it: " a \t b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Header names lower-cased and sorted, values of a repeated name joined by ",".
std::vector<std::pair<std::string, std::string>> signed_headers(const RequestToSign& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : request.headers) {
    const std::string n = to_ascii_lower(name);
    // The search uses the lower-cased name, so "X-A" and "x-a" merge into one entry, their values
    // in the order the request holds them.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& h) { return h.first == n; });
    if (it == out.end()) {
      out.emplace_back(n, trimmed_value(value));
    } else {
      it->second += "," + trimmed_value(value);
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::string signed_header_names(const RequestToSign& request) {
  std::string names;
  for (const auto& [name, value] : signed_headers(request)) {
    if (!names.empty()) names += ';';
    names += name;
  }
  return names;
}

std::string scope(const SigningKey& key, std::string_view date) {
  // The first eight characters of the date are the day: "20130524T000000Z" in us-east-1 gives
  // "20130524/us-east-1/s3/aws4_request".
  return std::string(date.substr(0, 8)) + "/" + key.region + "/" + key.service + "/aws4_request";
}

}  // namespace

std::string s3_uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up index kHex correctly: 0xC3 gives "%C3".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string s3_canonical_query(std::vector<std::pair<std::string, std::string>> query) {
  // Encoding comes before sorting because it can change the order: "~" sorts before the byte 0xC3,
  // but after its encoded form "%C3".
  for (auto& [name, value] : query) {
    name = s3_uri_encode(name, false);
    value = s3_uri_encode(value, false);
  }
  std::sort(query.begin(), query.end());
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

std::string amz_date(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Sixteen characters and the terminating null.
  char text[17];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

std::string payload_sha256(std::string_view body) {
  return hex_encode(sha256(bytes_of(body)));
}

std::string canonical_request(const RequestToSign& request) {
  std::string out = request.method + "\n" + request.path + "\n" + s3_canonical_query(request.query) + "\n";
  for (const auto& [name, value] : signed_headers(request)) out += name + ":" + value + "\n";
  // Each header line already ends in a newline, so this one makes the blank line that closes the
  // header block.
  out += "\n" + signed_header_names(request) + "\n" + request.payload_hash;
  return out;
}

std::string string_to_sign(const RequestToSign& request, const SigningKey& key, std::string_view date) {
  return "AWS4-HMAC-SHA256\n" + std::string(date) + "\n" + scope(key, date) + "\n" +
         payload_sha256(canonical_request(request));
}

std::string sigv4_authorization(const RequestToSign& request, const SigningKey& key, std::string_view date) {
  const std::string secret = "AWS4" + key.secret_key;
  // Each HMAC result is the key of the next, which binds the signing key to one day, region and
  // service.
  auto k = hmac_sha256(bytes_of(secret), bytes_of(date.substr(0, 8)));
  k = hmac_sha256(k, bytes_of(key.region));
  k = hmac_sha256(k, bytes_of(key.service));
  k = hmac_sha256(k, bytes_of("aws4_request"));
  const auto signature = hmac_sha256(k, bytes_of(string_to_sign(request, key, date)));
  return "AWS4-HMAC-SHA256 Credential=" + key.access_key + "/" + scope(key, date) +
         ", SignedHeaders=" + signed_header_names(request) + ", Signature=" + hex_encode(signature);
}

}  // namespace qx::kv::s3
