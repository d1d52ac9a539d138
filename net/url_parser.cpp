/*
 * Turns URL text into the fields of a Url with a state machine that handles one byte per turn of a
 * loop. Each state stores what it has read, picks the next state and may move the pointer to skip
 * a byte or read it again. Text whose meaning depends on a later delimiter waits in a buffer
 * shared by the states, so a state that finishes with it must empty it. Parts that a relative
 * reference leaves out are copied from the base. With a state override the machine starts midway
 * and returns as soon as a setter's component is done.
 */
#include "net/url_parser.h"

#include <cstdint>
#include <string>

#include "net/url_encode.h"
#include "support/ascii.h"

namespace qx::net {
namespace {

// Lies outside 0 to 255, the values of real bytes, so neither a NUL nor 0xFF in the input is
// mistaken for the end.
constexpr int kEof = -1;

// Takes an int so that kEof can be passed straight in, and it fails every range test.
bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// An escaped dot counts like a literal one, in either letter case, so "%2E" cannot keep a dot
// segment in the path.
bool is_single_dot(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}
// Covers the four mixes of literal and escaped dots.
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// "C:" or "C|"; normalized: only "C:".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A drive letter followed by the end or by one of / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  // "C|/a" passes, while "C:x" does not, because there the letter and colon merely begin a longer
  // name.
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

}  // namespace

// Drops these bytes wherever they stand, so "ht" and "tp:" on two lines read as "http:". It has to
// happen before run, which has no case for them.
std::string without_tabs_and_newlines(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// A turn handles the byte at pointer and then steps forward. The end of input is a turn of its
// own, with c equal to kEof, which lets states flush what they hold. Failures return at once and
// leave earlier writes in url.
UrlOutcome UrlParser::run(std::string_view input, Url& url, const Url* base,
                          std::optional<UrlState> override) {
  // A failure without a kind arises only under an override, where a setter's value is refused.
  // Failures of a plain parse name their kind.
  const auto fail = [](std::optional<UrlErrorKind> kind = std::nullopt) { return UrlOutcome{false, kind}; };
  const std::int64_t n = static_cast<std::int64_t>(input.size());
  UrlState state = override.value_or(UrlState::SchemeStart);
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because stepping back from the first byte gives -1 until the increment at the foot of
  // the loop brings it to 0.
  std::int64_t pointer = 0;
  const auto at = [&](std::int64_t i) -> int {
    // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xFF would otherwise come
    // out as -1, which is kEof.
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  const auto remaining = [&]() -> std::string_view {
    return pointer + 1 < n ? input.substr(static_cast<std::size_t>(pointer + 1)) : std::string_view();
  };
  const auto from_pointer = [&]() -> std::string_view {
    return pointer >= 0 && pointer < n ? input.substr(static_cast<std::size_t>(pointer)) : std::string_view();
  };

  const auto begin_query = [&] {
    // Present but empty, which differs from no query at all: "a?" keeps its question mark. This
    // also discards a query copied from the base.
    url.query_ = std::string();
    state = UrlState::Query;
  };
  const auto begin_fragment = [&] {
    url.fragment_ = std::string();
    state = UrlState::Fragment;
  };
  // The current code point is read again in the new state.
  const auto reconsume = [&](UrlState next) {
    state = next;
    // Cancels the increment at the foot of the loop.
    --pointer;
  };
  const auto take_authority = [&](const Url& from) {
    url.username_ = from.username_;
    url.password_ = from.password_;
    url.host_ = from.host_;
    url.port_ = from.port_;
  };

  while (true) {
    const int c = at(pointer);
    // Taken before the state runs, so it is stale once a state sets the scheme. Scheme and
    // Relative therefore ask url.is_special() again.
    const bool special = url.is_special();
    switch (state) {
      case UrlState::SchemeStart:
        if (is_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = UrlState::Scheme;
        } else if (!override) {
          reconsume(UrlState::NoScheme);
        } else {
          return fail();
        }
        break;

      case UrlState::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // A setter may not cross between special and other schemes, turn a URL with credentials
          // or a port into a file URL, or change the scheme of a file URL with an empty host.
          // These tests come before the scheme is written.
          if (override) {
            if (url.is_special() != is_special_scheme(buffer)) return fail();
            if ((url.includes_credentials() || url.port_) && buffer == "file") return fail();
            if (url.scheme_ == "file" && url.host_ && url.host_->kind == HostKind::Empty) return fail();
          }
          url.scheme_ = std::move(buffer);
          // A moved-from string has unspecified contents, and the next state expects an empty
          // buffer.
          buffer.clear();
          if (override) {
            // The port may be the default of the new scheme though it was not of the old one, as
            // 443 is after a change from http to https.
            if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
            return {};
          }
          if (url.scheme_ == "file") {
            state = UrlState::File;
          } else if (url.is_special() && base && base->scheme_ == url.scheme_) {
            // With the same special scheme in the base, "http:c" may still be a relative
            // reference, so the next state looks for two slashes before deciding.
            state = UrlState::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = UrlState::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = UrlState::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path_ = std::string();
            state = UrlState::OpaquePath;
          }
        } else if (!override) {
          // What looked like a scheme had no colon, as in "a/b". The text is dropped and reading
          // starts over, since -1 becomes 0 at the foot of the loop.
          buffer.clear();
          state = UrlState::NoScheme;
          pointer = -1;
        } else {
          return fail();
        }
        break;

      case UrlState::NoScheme:
        if (!base) return fail(UrlErrorKind::RelativeUrlWithoutBase);
        // An opaque path has no segments to resolve against, so only a bare fragment such as "#x"
        // can be applied to such a base.
        if (base->has_opaque_path() && c != '#') return fail(UrlErrorKind::RelativeUrlWithCannotBeABaseBase);
        if (base->has_opaque_path()) {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          begin_fragment();
        } else if (base->scheme_ != "file") {
          reconsume(UrlState::Relative);
        } else {
          reconsume(UrlState::File);
        }
        break;

      case UrlState::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = UrlState::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          reconsume(UrlState::Relative);
        }
        break;

      case UrlState::PathOrAuthority:
        if (c == '/') {
          state = UrlState::Authority;
        } else {
          reconsume(UrlState::Path);
        }
        break;

      case UrlState::Relative:
        url.scheme_ = base->scheme_;
        // Asks afresh because the scheme was copied from the base only one line earlier.
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = UrlState::RelativeSlash;
        } else {
          // An empty reference keeps the base's path and query, "?x" replaces the query, and "#x"
          // keeps both. Other text drops the query and the last segment, so "c" against "/a/b?q"
          // gives "/a/c".
          take_authority(*base);
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != kEof) {
            url.query_.reset();
            url.shorten_path();
            reconsume(UrlState::Path);
          }
        }
        break;

      case UrlState::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = UrlState::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = UrlState::Authority;
        } else {
          // The base's path is not copied, so a reference like "/p" starts at the root of the same
          // host.
          take_authority(*base);
          reconsume(UrlState::Path);
        }
        break;

      case UrlState::SpecialAuthoritySlashes:
        state = UrlState::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case UrlState::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          reconsume(UrlState::Authority);
        }
        break;

      case UrlState::Authority:
        if (c == '@') {
          // A second @ shows that the first belonged to the credentials. For "a@b@h" the user name
          // is first "a", then "%40b" is added to it, and the host is "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates name and password. The flag outlives the buffer, so
            // later colons go into the password even after another @.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password_ : url.username_, std::string_view(&b, 1),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          // Steps back to just before the buffered text, so that Host reads it again. In "u:p@h/"
          // the slash is at 5 and the buffer is "h", so pointer becomes 3 and the next turn reads
          // the h at 4.
          pointer -= static_cast<std::int64_t>(buffer.size()) + 1;
          buffer.clear();
          state = UrlState::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case UrlState::Host:
      case UrlState::Hostname:
        // File URLs have their own host rules, so a setter is sent on to FileHost with the same
        // byte.
        if (override && url.scheme_ == "file") {
          --pointer;
          state = UrlState::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          if (override == UrlState::Hostname) return fail();
          // Host errors leave as an outcome with their kind instead of as an exception.
          try {
            url.host_ = parse_host(buffer, !special);
          } catch (const UrlError& e) {
            return fail(e.kind());
          }
          buffer.clear();
          state = UrlState::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // PathStart must see the delimiter itself to tell a path from a query or a fragment.
          --pointer;
          if (special && buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          if (override && buffer.empty() && (url.includes_credentials() || url.port_)) return fail();
          try {
            url.host_ = parse_host(buffer, !special);
          } catch (const UrlError& e) {
            return fail(e.kind());
          }
          buffer.clear();
          state = UrlState::PathStart;
          if (override) return {};
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case UrlState::Port:
        if (is_digit(c)) {
          // Under an override the first byte that is no digit ends the port, so a setter takes 80
          // from "80abc", while the same text in a whole URL is an error.
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || override) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so the sum never exceeds 655359 and cannot wrap, however
              // long the digits run.
              if (port > 65535) return fail(UrlErrorKind::InvalidPort);
            }
            url.port_ = static_cast<std::uint16_t>(port);
            if (url.port_ == default_port(url.scheme_)) url.port_.reset();
            buffer.clear();
            if (override) return {};
          }
          if (override) return fail();
          reconsume(UrlState::PathStart);
        } else {
          return fail(UrlErrorKind::InvalidPort);
        }
        break;

      case UrlState::File:
        url.scheme_ = "file";
        // A file URL starts with an empty host, not with a missing one.
        url.host_ = UrlHost{};
        if (c == '/' || c == '\\') {
          state = UrlState::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != kEof) {
            url.query_.reset();
            // A reference that begins with a drive letter replaces the base's path altogether.
            // Otherwise only the last segment goes.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              url.shorten_path();
            } else {
              url.path_.clear();
            }
            reconsume(UrlState::Path);
          }
        } else {
          reconsume(UrlState::Path);
        }
        break;

      case UrlState::FileSlash:
        if (c == '/' || c == '\\') {
          state = UrlState::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          reconsume(UrlState::Path);
        }
        break;

      case UrlState::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (!override && is_windows_drive_letter(buffer)) {
            state = UrlState::Path;  // the buffer becomes the path's first segment
          } else if (buffer.empty()) {
            url.host_ = UrlHost{};
            if (override) return {};
            state = UrlState::PathStart;
          } else {
            UrlHost host;
            try {
              host = parse_host(buffer, !special);
            } catch (const UrlError& e) {
              return fail(e.kind());
            }
            if (host.kind == HostKind::Domain && host.text == "localhost") host = UrlHost{};
            url.host_ = std::move(host);
            if (override) return {};
            buffer.clear();
            state = UrlState::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case UrlState::PathStart:
        if (special) {
          state = UrlState::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (!override && c == '?') {
          begin_query();
        } else if (!override && c == '#') {
          begin_fragment();
        } else if (c != kEof) {
          state = UrlState::Path;
          if (c != '/') --pointer;
        } else if (override && !url.host_) {
          url.path_.emplace_back();
        }
        break;

      case UrlState::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || (!override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          // A dot segment that ends the path leaves an empty segment behind to keep the trailing
          // slash: "/a/b/.." becomes "/a/". Followed by a slash it adds nothing.
          if (is_double_dot(buffer)) {
            url.shorten_path();
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive, and "C|" is stored as "C:".
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          }
        } else {
          percent_encode(buffer, std::string_view(&input[static_cast<std::size_t>(pointer)], 1),
                         EncodeSet::Path);
        }
        break;

      case UrlState::OpaquePath:
        if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c != kEof) {
          percent_encode(*url.opaque_path_, std::string_view(&input[static_cast<std::size_t>(pointer)], 1),
                         EncodeSet::C0Control);
        }
        break;

      case UrlState::Query:
        if ((!override && c == '#') || c == kEof) {
          // begin_query has already set it in a plain parse, but a setter that starts in this
          // state may find none. The text is added to what is there.
          if (!url.query_) url.query_ = std::string();
          percent_encode(*url.query_, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            begin_fragment();
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case UrlState::Fragment:
        if (c != kEof) {
          if (!url.fragment_) url.fragment_ = std::string();
          percent_encode(*url.fragment_, std::string_view(&input[static_cast<std::size_t>(pointer)], 1),
                         EncodeSet::Fragment);
        }
        break;
    }
    // Stops only after a state has handled the end of input. A state that stepped back at the end
    // leaves pointer below n, so its successor gets to see the end as well.
    if (pointer >= n) break;
    ++pointer;
  }
  return {};
}

}  // namespace qx::net
