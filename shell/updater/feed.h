#pragma once
// The release feed: the request URL and the release description it answers.
#include <optional>
#include <string>
#include <string_view>

namespace qx::shell {

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Fills {{target}}, {{arch}} and {{current_version}}, also in their percent-encoded forms.
std::string feed_url(std::string_view endpoint, std::string_view target, std::string_view arch,
                     std::string_view current_version);

// The description of a 200 answer; the platform entry ("{target}-{arch}") wins over top-level fields.
// Throws UpdateError(kResponse) with the feed's texts for a missing url or signature.
Release parse_release(std::string_view json_text, std::string_view platform);

// Whether `candidate` is a later semantic version than `current` (pre-release tags sort before releases).
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace qx::shell
