/*
 * Parses, edits and writes out URLs held as separate parts, leaving the character-level parsing to
 * UrlParser. Url::parse cleans the input, runs the parser on a fresh object and bounds the size of
 * the result. Setters that need parsing clean their value and run the same parser on the existing
 * object, with a starting state that names the part to change. href() joins the parts again. An
 * opaque path replaces the segment list, and a missing query or fragment is a different state from
 * an empty one.
 */
#include "net/url.h"

#include <limits>

#include "net/url_encode.h"
#include "net/url_parser.h"

namespace qx::net {
namespace {

constexpr std::size_t kMaxUrl = std::numeric_limits<std::uint32_t>::max();

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

std::string_view url_error_text(UrlErrorKind kind) {
  switch (kind) {
    case UrlErrorKind::EmptyHost:
      return "empty host";
    case UrlErrorKind::IdnaError:
      return "invalid international domain name";
    case UrlErrorKind::InvalidPort:
      return "invalid port number";
    case UrlErrorKind::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlErrorKind::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlErrorKind::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlErrorKind::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlErrorKind::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlErrorKind::SetHostOnCannotBeABaseUrl:
      return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case UrlErrorKind::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  // Reached only for a value outside the enumeration, as the switch names each kind.
  return "invalid URL";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The comparison is exact, so the scheme has to be lower-case already. "file" is special too but
// has no default port.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

Url Url::parse(std::string_view input, const Url* base) {
  if (input.size() > kMaxUrl) throw UrlError(UrlErrorKind::Overflow);
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  const std::string cleaned = without_tabs_and_newlines(input);
  Url url;
  const UrlOutcome outcome = UrlParser::run(cleaned, url, base, std::nullopt);
  // Without a state override every failure has its reason.
  if (!outcome.ok) throw UrlError(outcome.error.value_or(UrlErrorKind::InvalidDomainCharacter));
  // Percent-encoding can triple the input, and a base adds its own parts.
  std::size_t size = url.scheme_.size() + url.username_.size() + url.password_.size() +
                     (url.host_ ? url.host_->text.size() : 0) + (url.query_ ? url.query_->size() : 0) +
                     (url.fragment_ ? url.fragment_->size() : 0) +
                     (url.opaque_path_ ? url.opaque_path_->size() : 0);
  for (const auto& segment : url.path_) size += segment.size() + 1;
  // The sum leaves out the separators other than path slashes: ":", "//", ":", "@", ":65535", "?"
  // and "#" take at most 13 bytes, which the margin of 16 covers.
  if (size > kMaxUrl - 16) throw UrlError(UrlErrorKind::Overflow);
  return url;
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

// User name, password and port have no place without a non-empty host, and a file URL takes none;
// their setters ask here first.
bool Url::cannot_have_credentials_or_port() const {
  return !host_ || host_->kind == HostKind::Empty || scheme_ == "file";
}

// Drops the last segment, but a lone drive letter in a file URL stays: {"C:", "a"} becomes {"C:"},
// and {"C:"} is left as it is.
void Url::shorten_path() {
  if (scheme_ == "file" && path_.size() == 1 && path_[0].size() == 2 && path_[0][1] == ':' &&
      ((path_[0][0] >= 'a' && path_[0][0] <= 'z') || (path_[0][0] >= 'A' && path_[0][0] <= 'Z'))) {
    return;
  }
  if (!path_.empty()) path_.pop_back();
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      if (!password_.empty()) out.append(":").append(password_);
      out += '@';
    }
    out += host_->text;
    if (port_) out.append(":").append(std::to_string(*port_));
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";  // keeps a path that starts with "//" from reading back as a host
  }
  out += pathname();
  // Presence counts, not content: an empty query still writes "?", whereas search() returns an
  // empty string for it.
  if (query_) out.append("?").append(*query_);
  if (fragment_) out.append("#").append(*fragment_);
  return out;
}

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return host_->text;
  return host_->text + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_ ? host_->text : std::string();
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) out.append("/").append(segment);
  return out;
}

std::string Url::search() const {
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

bool Url::set_protocol(std::string_view value) {
  // The parser needs a ":" to see the scheme end, which the value may lack.
  const std::string input = without_tabs_and_newlines(value) + ":";
  return UrlParser::run(input, *this, nullptr, UrlState::SchemeStart).ok;
}

bool Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  // "a:b" is stored as "a%3Ab"; "%" is not in this set, so escapes already in the value are kept
  // as they are.
  username_ = percent_encode(value, EncodeSet::Userinfo);
  return true;
}

bool Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  password_ = percent_encode(value, EncodeSet::Userinfo);
  return true;
}

bool Url::set_host(std::string_view value) {
  if (opaque_path_) return false;
  return UrlParser::run(without_tabs_and_newlines(value), *this, nullptr, UrlState::Host).ok;
}

bool Url::set_hostname(std::string_view value) {
  if (opaque_path_) return false;
  return UrlParser::run(without_tabs_and_newlines(value), *this, nullptr, UrlState::Hostname).ok;
}

bool Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  const std::string input = without_tabs_and_newlines(value);
  // Emptiness is judged after cleaning, so a value of tabs and newlines alone also removes the
  // port.
  if (input.empty()) {
    port_.reset();
    return true;
  }
  return UrlParser::run(input, *this, nullptr, UrlState::Port).ok;
}

bool Url::set_pathname(std::string_view value) {
  if (opaque_path_) return false;
  // The old segments must go first, as the parser is started on this same object.
  path_.clear();
  return UrlParser::run(without_tabs_and_newlines(value), *this, nullptr, UrlState::PathStart).ok;
}

bool Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    return true;
  }
  std::string input = without_tabs_and_newlines(value);
  if (!input.empty() && input.front() == '?') input.erase(0, 1);
  query_ = std::string();
  return UrlParser::run(input, *this, nullptr, UrlState::Query).ok;
}

bool Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return true;
  }
  std::string input = without_tabs_and_newlines(value);
  if (!input.empty() && input.front() == '#') input.erase(0, 1);
  fragment_ = std::string();
  return UrlParser::run(input, *this, nullptr, UrlState::Fragment).ok;
}

void Url::replace_host(std::optional<UrlHost> host) {
  if (opaque_path_) throw UrlError(UrlErrorKind::SetHostOnCannotBeABaseUrl);
  if (!host) {
    // Special schemes need a host, and file is no exception here, though an empty host for file is
    // accepted below. Each throw comes before any change, so a refused call leaves the URL as it
    // was.
    if (is_special()) throw UrlError(UrlErrorKind::EmptyHost);
    username_.clear();
    password_.clear();
    port_.reset();
    host_.reset();
    return;
  }
  if (host->kind == HostKind::Empty && is_special() && scheme_ != "file")
    throw UrlError(UrlErrorKind::EmptyHost);
  host_ = std::move(host);
}

}  // namespace qx::net
