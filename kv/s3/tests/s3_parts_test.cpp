// The S3 store's pieces without a server: the XML replies, the media type of a file name, and an object's
// information from the head of its reply.
#include <gtest/gtest.h>

#include "kv/s3/media_types.h"
#include "kv/s3/s3_object_info.h"
#include "kv/s3/s3_xml.h"

namespace qx::kv::s3 {
namespace {

// The second entry has a size but no key and must stay in its place as none, so that a caller can
// tell a faulty entry from a shorter page. The reply also repeats the token of the request, "old";
// the parser must return the next one instead, or paging would ask for the same page again.
TEST(S3Xml, ListingsKeepOrderEntriesWithoutNameAndTheNextToken) {
  const auto objects = parse_list_objects(
      R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
      R"(<Name>b</Name><ContinuationToken>old</ContinuationToken><NextContinuationToken>n+/=</NextContinuationToken>)"
      R"(<Contents><Key>a &amp; b</Key></Contents><Contents><Size>1</Size></Contents><Contents><Key>z</Key></Contents>)"
      R"(</ListBucketResult>)");
  ASSERT_EQ(objects.keys.size(), 3u);
  EXPECT_EQ(objects.keys[0], "a & b");
  EXPECT_EQ(objects.keys[1], std::nullopt);
  EXPECT_EQ(objects.keys[2], "z");
  EXPECT_EQ(objects.next_continuation_token, "n+/=");
  // A last page has no next token, which is none and not an empty text.
  EXPECT_EQ(parse_list_objects("<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>")
                .next_continuation_token,
            std::nullopt);

  const auto buckets = parse_list_buckets(
      "<ListAllMyBucketsResult><Buckets><Bucket><Name>b</Name></Bucket><Bucket><CreationDate>x</CreationDate>"
      "</Bucket></Buckets><ContinuationToken>t</ContinuationToken></ListAllMyBucketsResult>");
  ASSERT_EQ(buckets.names.size(), 2u);
  EXPECT_EQ(buckets.names[0], "b");
  EXPECT_EQ(buckets.names[1], std::nullopt);
  EXPECT_EQ(buckets.continuation_token, "t");

  // Well-formed markup with the wrong root is refused just like text that is not XML at all, so an
  // HTML page never passes for an empty listing.
  EXPECT_THROW(parse_list_objects("<html>nope</html>"), S3XmlError);
  EXPECT_THROW(parse_list_buckets("not xml <"), S3XmlError);
}

TEST(S3Xml, ErrorDocuments) {
  const auto doc = parse_error_document("<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->code, "NoSuchKey");
  EXPECT_EQ(doc->message, "gone");
  // Unlike the listings, a body that is no error document gives none instead of throwing: the
  // caller is already reporting a failure and can fall back to the status.
  EXPECT_FALSE(parse_error_document(""));
  EXPECT_FALSE(parse_error_document("<html><body>Bad gateway</body></html>"));
}

TEST(S3MediaTypes, ByTheFinalComponentsExtension) {
  // Case does not matter, a dot in a folder name does not count, and neither does a leading dot
  // without another after it (".profile"). In "..hidden.txt" the last dot decides.
  const std::pair<const char*, const char*> cases[] = {
      {"report.PDF", "application/pdf"},
      {"/home/u/notes.txt", "text/plain"},
      {"dir.txt/archive", "application/octet-stream"},
      {".profile", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"x.\xff", "application/octet-stream"},
      {"x.unknown-extension", "application/octet-stream"},
      {"..hidden.txt", "text/plain"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(media_type_of_path(path), type) << path;
}

TEST(S3ObjectInfo, AllThirtySixFieldsFromTheReplyHead) {
  net::HttpHeaders h;
  h.add("Content-Length", "1234");
  h.add("Content-Type", "image/png");
  h.add("ETag", "\"abc\"");
  h.add("Last-Modified", "Thu, 29 Feb 2024 23:59:58 GMT");
  h.add("x-amz-object-lock-retain-until-date", "2030-01-02T03:04:05.250+01:00");
  h.add("x-amz-server-side-encryption-bucket-key-enabled", "TRUE");
  h.add("x-amz-delete-marker", "false");
  h.add("x-amz-mp-parts-count", "-3");
  h.add("x-amz-tagging-count", "not a number");
  h.add("x-amz-storage-class", "STANDARD");
  h.add("X-Amz-Meta-Owner", "ann");
  h.add("x-amz-meta-empty", "");
  const S3Data d = object_data(h);
  // Absent headers still get an entry, holding none, so the count stays at 36 whatever the reply
  // carries.
  EXPECT_EQ(d.raw.size(), 36u);
  EXPECT_EQ(d.raw.begin()->first, "accept_ranges");
  EXPECT_EQ(d.raw.rbegin()->first, "website_redirect_location");
  EXPECT_EQ(d.content_length, 1234);
  EXPECT_EQ(d.content_type, "image/png");
  EXPECT_EQ(d.raw.at("content_length"), "1234");
  EXPECT_EQ(d.raw.at("e_tag"), "\"abc\"");
  EXPECT_EQ(d.raw.at("last_modified"), "2024-02-29T23:59:58Z");
  // The offset is taken off, 03:04 at +01:00 being 02:04 UTC, and the fraction loses its trailing
  // zero.
  EXPECT_EQ(d.raw.at("object_lock_retain_until_date"), "2030-01-02T02:04:05.25Z");
  EXPECT_EQ(d.raw.at("bucket_key_enabled"), "true");
  EXPECT_EQ(d.raw.at("delete_marker"), "false");
  EXPECT_EQ(d.raw.at("parts_count"), "-3");
  // A count that does not parse becomes none and does not fail the whole reply.
  EXPECT_EQ(d.raw.at("tag_count"), std::nullopt);
  EXPECT_EQ(d.raw.at("storage_class"), "STANDARD");
  EXPECT_EQ(d.raw.at("object_lock_mode"), std::nullopt);
  // The prefix is matched in any case, while the rest of the name keeps its own; an empty value is
  // kept too.
  EXPECT_EQ(d.metadata, (std::map<std::string, std::string>{{"Owner", "ann"}, {"empty", ""}}));
}

TEST(S3ObjectInfo, DateTexts) {
  EXPECT_EQ(rfc3339_from_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), "1994-11-06T08:49:37Z");
  EXPECT_EQ(rfc3339_from_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), std::nullopt);
  EXPECT_EQ(rfc3339_from_iso8601("2030-01-01T00:00:00.000Z"), "2030-01-01T00:00:00Z");
  // In UTC this is 10000-01-01T00:59:59, past the four-digit years, so the text is seconds since
  // 1970: 253402300800 + 3599. The year 0000 below is written the same way, with its fraction.
  EXPECT_EQ(rfc3339_from_iso8601("9999-12-31T23:59:59-01:00"), "253402304399");
  EXPECT_EQ(rfc3339_from_iso8601("0000-06-01T00:00:00.5Z"), "-62154086399.5");
  EXPECT_EQ(rfc3339_from_iso8601("2030-13-01T00:00:00Z"), std::nullopt);
}

}  // namespace
}  // namespace qx::kv::s3
