/*
 * Builds the address of an update request, turns the JSON answer into a Release and decides
 * whether its version is later than the running one. A caller fills the endpoint with feed_url,
 * fetches it, then hands the body to parse_release and the version to is_newer_version. The last
 * two share parse_version, so both accept the same versions. Nothing is kept between calls.
 */
#include "shell/updater/feed.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "shell/updater/update_error.h"

namespace qx::shell {
namespace {

// The search resumes behind the inserted text, so a value containing the pattern is not expanded
// again. The pattern must not be empty, as it would then match without end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Both ends use one case of hex digits; a mix such as %7b%7B is not recognised.
std::string encoded(std::string_view name, bool lower) {
  const std::string open = lower ? "%7b%7b" : "%7B%7B", close = lower ? "%7d%7d" : "%7D%7D";
  return open + std::string(name) + close;
}

struct Version {
  std::array<unsigned long, 3> core{};
  std::string pre;
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata goes first because it may hold a hyphen: in "1.2.3+a-b" the "b" must not become
  // a pre-release tag.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto part = text.substr(0, dot);
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v.core[i]);
    if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return std::nullopt;
    // For the last part dot equals the size, so dot + 1 would reach past the end without the min.
    text.remove_prefix(std::min(text.size(), dot + 1));
  }
  return v;
}

}  // namespace

std::string feed_url(std::string_view endpoint, std::string_view target, std::string_view arch,
                     std::string_view current_version) {
  std::string url(endpoint);
  const std::array<std::pair<std::string_view, std::string_view>, 3> values{
      {{"target", target}, {"arch", arch}, {"current_version", current_version}}};
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, encoded(name, false), value);
    replace_all(url, encoded(name, true), value);
  }
  return url;
}

Release parse_release(std::string_view json_text, std::string_view platform) {
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    throw UpdateError(UpdateError::Kind::kResponse, "Could not fetch a valid release JSON from the remote");
  const auto text = [](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Release release;
  release.version = text(doc, "version").value_or("");
  release.notes = text(doc, "notes").value_or("");
  release.pub_date = text(doc, "pub_date").value_or("");
  if (!parse_version(release.version))
    throw UpdateError(UpdateError::Kind::kResponse, "Could not fetch a valid release JSON from the remote");
  const nlohmann::json* source = &doc;
  // Once platforms is an object, the top-level url and signature no longer count: a platform
  // without an entry is an error.
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
      throw UpdateError(UpdateError::Kind::kResponse, "the `url` field was not set on the updater response");
    source = &*entry;
  }
  auto url = text(*source, "url");
  if (!url)
    throw UpdateError(UpdateError::Kind::kResponse, "the `url` field was not set on the updater response");
  auto signature = text(*source, "signature");
  if (!signature)
    throw UpdateError(UpdateError::Kind::kResponse,
                      "the `signature` field was not set on the updater response");
  release.url = *url;
  release.signature = *signature;
  return release;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate), b = parse_version(current);
  if (!a || !b) return false;
  if (a->core != b->core) return a->core > b->core;
  // With equal cores and at least one plain release, the candidate wins only as a release over a
  // pre-release: 2.0.0 beats 2.0.0-rc1, but not 2.0.0 itself.
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() && !b->pre.empty();
  return a->pre > b->pre;
}

}  // namespace qx::shell
