#pragma once
// The XML replies of the S3 API that the store reads: the bucket list, one page of an object listing and an
// error document. Read with pugixml; elements are found by name, whatever namespace prefix they carry.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qx::kv::s3 {

// A reply body that is not the document it should be.
class S3XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BucketsPage {
  std::vector<std::optional<std::string>> names;  // none: a bucket entry without a name
  std::optional<std::string> continuation_token;
};

struct ObjectsPage {
  std::vector<std::optional<std::string>> keys;  // none: an object entry without a key
  std::optional<std::string> next_continuation_token;
};

struct S3ErrorDocument {
  std::string code;
  std::string message;
};

BucketsPage parse_list_buckets(std::string_view body);
ObjectsPage parse_list_objects(std::string_view body);
// None when the body is not an error document (empty, HTML, anything else).
std::optional<S3ErrorDocument> parse_error_document(std::string_view body);

}  // namespace qx::kv::s3
