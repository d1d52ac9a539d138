// Signing against the published signature version 4 examples of the S3 API (examplebucket, 24 May 2013),
// and the encoding of the characters that tokens and keys carry.
#include "kv/s3/sigv4.h"

#include <gtest/gtest.h>

namespace qx::kv::s3 {
namespace {

const SigningKey kKey{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
const std::string kDate = "20130524T000000Z";
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

RequestToSign get_request(std::string path, std::vector<std::pair<std::string, std::string>> query,
                          std::vector<std::pair<std::string, std::string>> extra = {}) {
  RequestToSign r{"GET", std::move(path), std::move(query), {}, kEmptyHash};
  r.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
               {"x-amz-date", kDate},
               {"x-amz-content-sha256", kEmptyHash}};
  r.headers.insert(r.headers.end(), extra.begin(), extra.end());
  return r;
}

std::string signature_of(const std::string& authorization) {
  return authorization.substr(authorization.rfind('=') + 1);
}

TEST(SigV4, MatchesThePublishedExamples) {
  struct Case {
    const char* name;
    RequestToSign request;
    const char* signed_headers;
    const char* signature;
  };
  RequestToSign put{
      "PUT", "/" + s3_uri_encode("test$file.text", true), {}, {}, payload_sha256("Welcome to Amazon S3.")};
  put.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                 {"Host", "examplebucket.s3.amazonaws.com"},
                 {"x-amz-date", kDate},
                 {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                 {"x-amz-content-sha256", put.payload_hash}};
  const Case cases[] = {
      {"GET Object with a range", get_request("/test.txt", {}, {{"Range", "bytes=0-9"}}),
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT Object whose key needs escaping", put,
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET Bucket lifecycle, a query name without value", get_request("/", {{"lifecycle", ""}}),
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET Bucket listing, query sorted", get_request("/", {{"prefix", "J"}, {"max-keys", "2"}}),
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    const std::string authorization = sigv4_authorization(c.request, kKey, kDate);
    EXPECT_EQ(
        authorization.substr(0, authorization.find(", Signature=")),
        std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                    "SignedHeaders=") +
            c.signed_headers)
        << c.name;
    EXPECT_EQ(signature_of(authorization), c.signature) << c.name;
  }
}

TEST(SigV4, TheCanonicalRequestOfTheRangeExample) {
  EXPECT_EQ(canonical_request(get_request("/test.txt", {}, {{"Range", "bytes=0-9"}})),
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:" +
                kEmptyHash +
                "\nx-amz-date:20130524T000000Z\n\n"
                "host;range;x-amz-content-sha256;x-amz-date\n" +
                kEmptyHash);
}

TEST(SigV4, EncodesEverythingButTheUnreservedCharacters) {
  EXPECT_EQ(s3_uri_encode("a+b/c=d e~f_g-h.i%", false), "a%2Bb%2Fc%3Dd%20e~f_g-h.i%25");
  EXPECT_EQ(s3_uri_encode("dir/ä*:?#", true), "dir/%C3%A4%2A%3A%3F%23");
  // A continuation token of base64 text keeps its "+", "/" and "=" distinct from blanks and separators.
  EXPECT_EQ(s3_canonical_query({{"list-type", "2"}, {"continuation-token", "1/a+b=="}, {"max-keys", "100"}}),
            "continuation-token=1%2Fa%2Bb%3D%3D&list-type=2&max-keys=100");
}

TEST(SigV4, HeaderValuesAreTrimmedAndRepeatsJoined) {
  RequestToSign r{"GET",
                  "/",
                  {},
                  {{"X-Amz-Meta-A", "  one   two  "}, {"x-amz-meta-a", "three"}, {"Host", "h"}},
                  kEmptyHash};
  EXPECT_EQ(canonical_request(r),
            "GET\n/\n\nhost:h\nx-amz-meta-a:one two,three\n\nhost;x-amz-meta-a\n" + kEmptyHash);
}

TEST(SigV4, DateTextIsUtc) {
  EXPECT_EQ(amz_date(std::chrono::system_clock::time_point(std::chrono::seconds(1369353600))), kDate);
}

}  // namespace
}  // namespace qx::kv::s3
