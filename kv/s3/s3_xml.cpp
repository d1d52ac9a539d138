/*
 * Turns the XML replies of S3 into pages of bucket names or object keys, and error replies into a
 * code and message. Both list parsers go through load_root, which throws S3XmlError for a reply of
 * the wrong kind, while the error parser answers with none. Results are copied out as strings,
 * since each parsed document ends with its function.
 */
#include "kv/s3/s3_xml.h"

#include <pugixml.hpp>

namespace qx::kv::s3 {
namespace {

// Drops a namespace prefix, so "s3:Key" and "Key" both match "Key".
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (auto c : parent.children()) {
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  }
  return {};
}

// None means the element is absent; an empty one gives "". S3Store fails a listing on the first
// but not on the second.
std::optional<std::string> child_text(const pugi::xml_node& parent, std::string_view name) {
  const auto c = child(parent, name);
  if (!c) return std::nullopt;
  return std::string(c.text().get());
}

// The returned node points into `doc`, so the caller owns the document and keeps it while reading.
pugi::xml_node load_root(pugi::xml_document& doc, std::string_view body, std::string_view root_name) {
  const auto parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    throw S3XmlError("the reply is not XML: " + std::string(parsed.description()) + " at offset " +
                     std::to_string(parsed.offset));
  }
  const auto root = doc.document_element();
  if (local_name(root) != root_name) {
    throw S3XmlError("expected the element " + std::string(root_name) + " but the reply holds " +
                     std::string(local_name(root).empty() ? "no element" : local_name(root)));
  }
  return root;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

BucketsPage parse_list_buckets(std::string_view body) {
  pugi::xml_document doc;
  const auto root = load_root(doc, body, "ListAllMyBucketsResult");
  BucketsPage page;
  // Without a Buckets element, child gives a null node, which has no children, and the page stays
  // empty.
  for (auto bucket : child(root, "Buckets").children()) {
    if (bucket.type() != pugi::node_element || local_name(bucket) != "Bucket") continue;
    page.names.push_back(child_text(bucket, "Name"));
  }
  page.continuation_token = non_empty(child_text(root, "ContinuationToken"));
  return page;
}

ObjectsPage parse_list_objects(std::string_view body) {
  pugi::xml_document doc;
  const auto root = load_root(doc, body, "ListBucketResult");
  ObjectsPage page;
  for (auto c : root.children()) {
    if (c.type() != pugi::node_element || local_name(c) != "Contents") continue;
    page.keys.push_back(child_text(c, "Key"));
  }
  page.next_continuation_token = non_empty(child_text(root, "NextContinuationToken"));
  return page;
}

// An error reply may carry anything, an HTML page for instance, so an unsuitable body is no
// failure here.
std::optional<S3ErrorDocument> parse_error_document(std::string_view body) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8))
    return std::nullopt;
  const auto root = doc.document_element();
  if (local_name(root) != "Error") return std::nullopt;
  return S3ErrorDocument{child_text(root, "Code").value_or(""), child_text(root, "Message").value_or("")};
}

}  // namespace qx::kv::s3
