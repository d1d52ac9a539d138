#pragma once
// The S3 API client of the S3 store: the six requests it makes (ListBuckets, ListObjectsV2, HeadObject,
// GetObject, PutObject, DeleteObject), signed with signature version 4 and sent through net/'s HTTP client; a
// file body is streamed (s3_upload.h). Buckets of IP and localhost endpoints are addressed in the path,
// others as a virtual host when the bucket name can be one.

#include <asio.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "kv/s3/s3_xml.h"
#include "kv/s3/sigv4.h"
#include "net/http_client.h"

namespace qx::kv::s3 {

// A failed request: the HTTP status of the service's reply when one came, and the description of the
// failure (the service's error code and message, or the transport's failure). Never holds a key or secret.
class S3Failure : public std::runtime_error {
 public:
  S3Failure(std::optional<std::uint16_t> status, const std::string& source)
      : std::runtime_error(source), status_(status) {}
  std::optional<std::uint16_t> status() const { return status_; }

 private:
  std::optional<std::uint16_t> status_;
};

struct S3ClientConfig {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string endpoint;  // an http or https URL, possibly with a path
  // TLS checks and trusted roots; the rest of the HTTP client's defaults apply.
  net::TlsVerify tls_verify = net::TlsVerify::Full;
  std::optional<std::string> trusted_roots_pem;
};

// A local file to send as a body: an open descriptor (owned by the request) and its length.
struct FileBody {
  int fd = -1;
  std::uint64_t size = 0;
};

struct PutObjectRequest {
  std::string bucket;
  std::string key;
  std::variant<std::string, FileBody> body;
  std::optional<std::string> content_type;
  std::map<std::string, std::string> metadata;
};

class S3Client {
 public:
  // Nothing is sent; an endpoint that is not a URL fails each request.
  S3Client(asio::any_io_executor io, asio::thread_pool::executor_type blocking, S3ClientConfig config);
  ~S3Client();
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  // Throws S3Failure for every failure.
  asio::awaitable<BucketsPage> list_buckets(std::optional<std::string> continuation_token) const;
  asio::awaitable<ObjectsPage> list_objects_v2(std::string bucket, std::optional<std::string> prefix,
                                               std::int32_t max_keys,
                                               std::optional<std::string> continuation_token) const;
  // HeadObject: true for a 2xx reply, false for 404; any other status is a failure.
  asio::awaitable<bool> object_exists(std::string bucket, std::string key) const;
  // The reply once its head has come with a 2xx status; its body is read (or abandoned) by the caller.
  asio::awaitable<net::HttpResponse> get_object(std::string bucket, std::string key) const;
  // Closes a file body's descriptor in every case.
  asio::awaitable<void> put_object(PutObjectRequest request) const;
  asio::awaitable<void> delete_object(std::string bucket, std::string key) const;

  // "S3Client { endpoint: ..., region: ..., access_key: ... }": the secret is not shown.
  std::string debug_string() const;

 private:
  struct Target;
  struct Signed;
  Target target(const std::string* bucket, const std::string* key) const;
  Signed sign(const std::string& method, const Target& target,
              std::vector<std::pair<std::string, std::string>> query,
              std::vector<std::pair<std::string, std::string>> headers, std::string payload_hash) const;
  asio::awaitable<net::HttpResponse> send(net::HttpRequest request) const;

  asio::thread_pool::executor_type blocking_;
  S3ClientConfig config_;
  std::optional<std::string> endpoint_error_;
  std::string scheme_, authority_, base_path_;
  bool path_style_ = true;
  net::HttpClient http_;
};

// Whether a bucket name can be the first label of a host name (3 to 63 lower-case letters, digits, "-" and
// "."; no dots when the name must match a TLS certificate's wildcard).
bool bucket_fits_host(const std::string& bucket, bool tls);

}  // namespace qx::kv::s3
