#pragma once
// Request signing of the S3 API (signature version 4, header form): the canonical request, the string to
// sign and the Authorization value, over the crypto of support/.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::kv::s3 {

// The payload hash of a body that is streamed and so not hashed.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct SigningKey {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string service = "s3";
};

struct RequestToSign {
  std::string method;
  std::string path;  // as sent: already percent-encoded by s3_encode_path
  std::vector<std::pair<std::string, std::string>> query;    // names and values as they are, unencoded
  std::vector<std::pair<std::string, std::string>> headers;  // every header to sign, Host included
  std::string payload_hash;                                  // hex SHA-256 of the body, or kUnsignedPayload
};

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (and "/" when `keep_slash`), as "%XX" in upper case.
std::string s3_uri_encode(std::string_view text, bool keep_slash);

// The query as sent and as signed: pairs encoded by s3_uri_encode, sorted by name then value, "a=b&c=".
std::string s3_canonical_query(std::vector<std::pair<std::string, std::string>> query);

// "20130524T000000Z"
std::string amz_date(std::chrono::system_clock::time_point at);

// Lower-case hex SHA-256 of `body`.
std::string payload_sha256(std::string_view body);

std::string canonical_request(const RequestToSign& request);
std::string string_to_sign(const RequestToSign& request, const SigningKey& key, std::string_view date);

// The Authorization header's value for `request` signed at `date` (an amz_date text, which the request
// must also carry as its x-amz-date header).
std::string sigv4_authorization(const RequestToSign& request, const SigningKey& key, std::string_view date);

}  // namespace qx::kv::s3
