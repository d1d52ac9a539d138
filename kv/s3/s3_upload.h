#pragma once
// A PutObject whose body is a local file, streamed from its descriptor while the request is sent. net/'s
// HTTP client takes whole bodies only, so this one request runs as a blocking libcurl transfer on the
// runtime's blocking pool, with the same TLS settings as the client.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/s3/s3_client.h"

namespace qx::kv::s3 {

struct UploadReply {
  std::uint16_t status = 0;
  std::string body;  // the first 1 MiB of it, enough for an error document
};

// Sends the file with these headers (Content-Length is the file's size). Blocks; closes the descriptor.
// Returns once the reply has been read; throws S3Failure without status when the request or the file
// fails. Setting `abort` stops the transfer at its next progress check.
UploadReply upload_file_blocking(const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 FileBody file, const S3ClientConfig& config,
                                 std::shared_ptr<const std::atomic<bool>> abort);

}  // namespace qx::kv::s3
